/*
 * Implements LogFileAppender over POSIX descriptors: the constructor opens the directory once
 * without following a link, and each append opens one plain name relative to that descriptor,
 * confirms it is a regular file, writes the whole line and closes it, reporting the close result.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "base/unique_fd.h"
#include "logging/log_file_appender.h"

namespace lumaro::remote::platform {

struct LogFileAppender::Handle {
  explicit Handle(int fd) : directory(fd) {}
  base::UniqueFd directory;
};

LogFileAppender::LogFileAppender(const std::filesystem::path& directory)
    : handle_(std::make_unique<Handle>(
          ::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC))) {}

LogFileAppender::~LogFileAppender() = default;

bool LogFileAppender::isOpen() const { return handle_->directory.get() >= 0; }

bool LogFileAppender::append(const std::string& fileName, std::string_view line) const {
  // Rejecting any '/' keeps openat to a single name inside the opened directory, so "../x" or
  // "sub/x" never resolves anywhere else.
  if (!isOpen() || fileName.empty() || fileName.find('/') != std::string::npos) {
    return false;
  }
  // O_NONBLOCK keeps the open itself from waiting on a FIFO, which would otherwise block before
  // the fstat check below could refuse it.
  base::UniqueFd file(
      ::openat(handle_->directory.get(), fileName.c_str(),
               O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY | O_NONBLOCK,
               S_IRUSR | S_IWUSR));
  if (file.get() < 0) {
    return false;
  }
  struct stat info {};
  if (::fstat(file.get(), &info) != 0 || !S_ISREG(info.st_mode)) {
    return false;  // a FIFO or device planted under a log name must not block us
  }
  while (!line.empty()) {
    const ssize_t written = ::write(file.get(), line.data(), line.size());
    if (written < 0) {
      if (errno == EINTR) {
        continue;
      }
      return false;
    }
    // A short write only drops the bytes written, and the loop sends the rest.
    line.remove_prefix(static_cast<std::size_t>(written));
  }
  // close() can report a deferred write error (NFS, quota); the caller needs it.
  return file.closeChecked() == 0;
}

}  // namespace lumaro::remote::platform
