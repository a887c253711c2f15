/*
 * Keeps small private files with POSIX calls. ensurePrivateDirectory makes or checks an owner-only
 * directory, writeFileAtomically replaces a file through a temporary in the same directory,
 * readPrivateFile reads a regular file under a size bound, and removePrivateFile deletes one. Each
 * returns 0 on success or a nonzero error number instead of throwing. Fd closes its descriptor
 * when it leaves scope, which covers every early return.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "net/private_file_store.h"

namespace lumaro::remote::platform {
namespace {

class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) {
      ::close(fd_);
    }
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }
  // Closes now so that a failing close is seen.
  int closeChecked() {
    // fd_ becomes -1 so that the destructor does not close the descriptor a second time.
    const int result = ::close(fd_);
    fd_ = -1;
    return result == 0 ? 0 : errno;
  }

 private:
  int fd_;
};

// An fsync of the directory makes its new entry, such as a rename, durable.
int syncDirectory(const std::filesystem::path& directory) {
  Fd fd(::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (fd.get() < 0) {
    return errno;
  }
  return ::fsync(fd.get()) == 0 ? 0 : errno;
}

}  // namespace

int ensurePrivateDirectory(const std::filesystem::path& directory) {
  std::error_code error;
  const std::filesystem::path parent = directory.parent_path();
  // Only missing parents are made with create_directories. The directory itself comes from mkdir
  // with mode 0700, and umask can only remove bits from that.
  if (!parent.empty() && parent != directory && !std::filesystem::exists(parent, error)) {
    std::filesystem::create_directories(parent, error);
    if (error) {
      return error.value();
    }
  }
  // EEXIST is accepted, and the checks below then decide whether the existing entry is usable.
  if (::mkdir(directory.c_str(), 0700) != 0 && errno != EEXIST) {
    return errno;
  }
  struct stat info {};
  // lstat does not follow links, so a symlink standing in for the directory fails S_ISDIR with
  // ENOTDIR.
  if (::lstat(directory.c_str(), &info) != 0) {
    return errno;
  }
  if (!S_ISDIR(info.st_mode)) {
    return ENOTDIR;
  }
  // A directory owned by another user gives EPERM. Otherwise any mode other than 0700 is reset to
  // 0700.
  if (info.st_uid != ::geteuid()) {
    return EPERM;
  }
  if ((info.st_mode & 07777) != 0700 && ::chmod(directory.c_str(), 0700) != 0) {
    return errno;
  }
  return 0;
}

int writeFileAtomically(const std::filesystem::path& path, std::span<const std::uint8_t> bytes) {
  // Built by appending: GCC 12 warns falsely (-Wrestrict) on operator+ chains here.
  std::string name(".");
  // For example, "id.key" becomes ".id.key.XXXXXX" in the same directory, which keeps the later
  // rename within one filesystem. mkostemp replaces the X's.
  name.append(path.filename().string()).append(".XXXXXX");
  std::string temporary = (path.parent_path() / name).string();
  Fd fd(::mkostemp(temporary.data(), O_CLOEXEC));
  if (fd.get() < 0) {
    return errno;
  }
  // Each later step runs only while result is still 0. A write that returns 0 becomes EIO, so the
  // loop cannot stall.
  int result = ::fchmod(fd.get(), 0600) == 0 ? 0 : errno;
  std::size_t written = 0;
  while (result == 0 && written < bytes.size()) {
    const ssize_t n = ::write(fd.get(), bytes.data() + written, bytes.size() - written);
    if (n < 0 && errno == EINTR) {
      continue;
    }
    if (n <= 0) {
      result = n < 0 ? errno : EIO;
      break;
    }
    written += static_cast<std::size_t>(n);
  }
  // The data is flushed before the rename so the final name never points at unflushed bytes. close
  // is checked too, because it can report write errors.
  if (result == 0 && ::fsync(fd.get()) != 0) {
    result = errno;
  }
  if (result == 0) {
    result = fd.closeChecked();
  }
  if (result == 0 && ::rename(temporary.c_str(), path.c_str()) != 0) {
    result = errno;
  }
  // Any failure removes the temporary file. The old file at path stays as it was, because rename
  // is the last step.
  if (result != 0) {
    ::unlink(temporary.c_str());
    return result;
  }
  return syncDirectory(path.parent_path());
}

int readPrivateFile(const std::filesystem::path& path, std::size_t maxBytes,
                    std::vector<std::uint8_t>& out) {
  out.clear();
  // O_NOFOLLOW makes open fail with ELOOP on a symlink, and that is reported as EPERM. O_NONBLOCK
  // keeps a FIFO from blocking open, and the S_ISREG check then refuses it.
  Fd fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK));
  if (fd.get() < 0) {
    return errno == ELOOP ? EPERM : errno;
  }
  struct stat info {};
  if (::fstat(fd.get(), &info) != 0) {
    return errno;
  }
  if (!S_ISREG(info.st_mode)) {
    return EPERM;
  }
  // With maxBytes 4096, a 5000-byte file fails here with EFBIG before anything is read.
  if (static_cast<std::uint64_t>(info.st_size) > maxBytes) {
    return EFBIG;
  }
  // Read one byte beyond the bound to notice a file that grew after fstat.
  out.resize(maxBytes + 1);
  std::size_t total = 0;
  for (;;) {
    const ssize_t n = ::read(fd.get(), out.data() + total, out.size() - total);
    if (n < 0 && errno == EINTR) {
      continue;
    }
    if (n < 0) {
      out.clear();
      return errno;
    }
    if (n == 0) {
      break;
    }
    total += static_cast<std::size_t>(n);
    if (total > maxBytes) {
      out.clear();
      return EFBIG;
    }
  }
  out.resize(total);
  return 0;
}

int removePrivateFile(const std::filesystem::path& path) {
  // A file that is already gone counts as removed.
  if (::unlink(path.c_str()) != 0 && errno != ENOENT) {
    return errno;
  }
  return 0;
}

}  // namespace lumaro::remote::platform
