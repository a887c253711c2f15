/*
 * POSIX replaceFileAtomically. The temporary is opened without following links, written in full,
 * fsynced and closed inside a scope, then renamed over the target, and finally the target's
 * directory is fsynced. The temporary is unlinked on each failure up to the rename.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "settings/atomic_file.h"

namespace lumaro::remote::platform {

namespace {

class FileDescriptor {
 public:
  explicit FileDescriptor(int fd) : fd_(fd) {}
  ~FileDescriptor() {
    if (fd_ >= 0) {
      ::close(fd_);
    }
  }
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;

  int get() const { return fd_; }
  // Marks the descriptor closed before calling close, so the destructor never closes it twice even
  // when close fails; a close error then counts as a failed write.
  bool close() {
    const int fd = fd_;
    fd_ = -1;
    return fd < 0 || ::close(fd) == 0;
  }

 private:
  int fd_;
};

// write may store fewer bytes than asked, so the loop resumes after the stored part and retries on
// EINTR.
bool writeAll(int fd, std::string_view data) {
  while (!data.empty()) {
    const ssize_t written = ::write(fd, data.data(), data.size());
    if (written < 0) {
      if (errno == EINTR) {
        continue;
      }
      return false;
    }
    data.remove_prefix(static_cast<std::size_t>(written));
  }
  return true;
}

// Some file systems cannot sync a directory (EINVAL); the rename itself is done.
bool syncDirectory(const std::filesystem::path& directory) {
  // A target with no directory part has an empty parent, which means the working directory.
  FileDescriptor dir(
      ::open(directory.empty() ? "." : directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dir.get() < 0) {
    return false;
  }
  return ::fsync(dir.get()) == 0 || errno == EINVAL;
}

}  // namespace

ReplaceOutcome replaceFileAtomically(const std::filesystem::path& target,
                                     const std::filesystem::path& temporary,
                                     std::string_view contents) {
  {
    FileDescriptor file(::open(temporary.c_str(),
                               O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY,
                               S_IRUSR | S_IWUSR));
    if (file.get() < 0) {
      return ReplaceOutcome::WriteFailed;
    }
    if (!writeAll(file.get(), contents) || ::fsync(file.get()) != 0 || !file.close()) {
      ::unlink(temporary.c_str());
      return ReplaceOutcome::WriteFailed;
    }
  }
  if (::rename(temporary.c_str(), target.c_str()) != 0) {
    ::unlink(temporary.c_str());
    return ReplaceOutcome::RenameFailed;
  }
  return syncDirectory(target.parent_path()) ? ReplaceOutcome::Replaced
                                             : ReplaceOutcome::RenameFailed;
}

}  // namespace lumaro::remote::platform
