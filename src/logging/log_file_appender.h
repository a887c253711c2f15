#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

namespace lumaro::remote::platform {

// Appends to files of one log directory without ever following a symbolic link:
// the directory is opened once (refused when its last component is a link) and
// every file is opened relative to it with links refused, created 0600 if missing.
class LogFileAppender {
 public:
  explicit LogFileAppender(const std::filesystem::path& directory);
  ~LogFileAppender();

  LogFileAppender(const LogFileAppender&) = delete;
  LogFileAppender& operator=(const LogFileAppender&) = delete;

  // False when the directory could not be opened (missing, not a directory, a link).
  bool isOpen() const;

  // Opens `fileName` in append mode, writes all of `line`, closes it. False on any
  // failure, including a symbolic link in the file's place.
  bool append(const std::string& fileName, std::string_view line) const;

 private:
  struct Handle;
  std::unique_ptr<Handle> handle_;
};

}  // namespace lumaro::remote::platform
