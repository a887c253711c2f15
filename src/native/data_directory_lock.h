#pragma once

#include <filesystem>

#include "base/unique_fd.h"

namespace lumaro::remote {

// The one instance per data directory. Two instances on one directory would both serve
// as Host (two Viewers at once behind one device id), both write the settings and pins,
// and a front end asking one of them would be told nothing of the other. The lock is an
// advisory lock on "<data dir>/instance.lock", held for as long as the returned object
// lives; the kernel drops it when the process ends, however it ends, so a stale file
// never keeps the next instance out.
class DataDirectoryLock {
 public:
  // Creates the directory when it is missing and takes the lock without waiting.
  // Throws std::runtime_error naming the directory and the lock file (and the process
  // that holds it, when it wrote its number) when another instance holds it, or the
  // step that failed. Any thread; blocks only on the file system.
  static DataDirectoryLock acquire(const std::filesystem::path& dataDirectory);

  DataDirectoryLock() = default;

  static constexpr const char* kFileName = "instance.lock";

 private:
  explicit DataDirectoryLock(base::UniqueFd fd) : fd_(std::move(fd)) {}
  base::UniqueFd fd_;
};

}  // namespace lumaro::remote
