/*
 * Implements the private-file helpers with POSIX calls. writePrivateFile runs a chain of steps on
 * a hidden temporary beside the target (create, write, fsync, close, rename over the target, sync
 * the directory) and maps the first failing step to an outcome and errno. readPrivateFile checks
 * type and size on the opened descriptor before reading, and removePrivateFile treats absence as
 * success.
 */
#include "base/private_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "base/unique_fd.h"

namespace lumaro::remote::base {
namespace {

// Opens the directory itself so fsync commits the rename recorded in it; an empty path, which a
// bare file name's parent_path yields, means the current directory.
int fsyncDirectory(const std::filesystem::path& directory) {
  UniqueFd fd(
      ::open(directory.empty() ? "." : directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!fd.valid()) {
    return errno;
  }
  // Some file systems cannot sync a directory at all (EINVAL); nothing more can be done.
  return ::fsync(fd.get()) == 0 || errno == EINVAL ? 0 : errno;
}

// Loops until every byte is written: EINTR retries, a short write continues where it stopped, and
// a zero-byte write becomes EIO instead of looping forever.
int writeAll(int fd, std::span<const std::uint8_t> bytes) {
  std::size_t written = 0;
  while (written < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + written, bytes.size() - written);
    if (n < 0 && errno == EINTR) {
      continue;
    }
    if (n <= 0) {
      return n < 0 ? errno : EIO;
    }
    written += static_cast<std::size_t>(n);
  }
  return 0;
}

}  // namespace

PrivateFileResult writePrivateFile(const std::filesystem::path& target,
                                   std::span<const std::uint8_t> bytes,
                                   const DirectorySync& syncDirectory) {
  // Built by appending: GCC 12 warns falsely (-Wrestrict) on operator+ chains here.
  std::string name(".");
  // For target dir/settings.json the template is dir/.settings.json.XXXXXX; mkostemp replaces the
  // six X's in place, which is why temporary is a mutable string.
  name.append(target.filename().string()).append(".XXXXXX");
  std::string temporary = (target.parent_path() / name).string();
  // mkostemp creates with O_EXCL and mode 0600: never a link, never another's file.
  UniqueFd fd(::mkostemp(temporary.data(), O_CLOEXEC));
  if (!fd.valid()) {
    return {PrivateFileOutcome::WriteFailed, errno};
  }
  // Each later step runs only while error is still 0, so the errno of the first failing step is
  // the one reported.
  int error = ::fchmod(fd.get(), 0600) == 0 ? 0 : errno;
  if (error == 0) {
    error = writeAll(fd.get(), bytes);
  }
  if (error == 0 && ::fsync(fd.get()) != 0) {
    error = errno;
  }
  if (error == 0) {
    error = fd.closeChecked();
  }
  if (error != 0) {
    ::unlink(temporary.c_str());
    return {PrivateFileOutcome::WriteFailed, error};
  }
  // On a failed rename the complete temporary is unlinked, and the target keeps its old contents.
  if (::rename(temporary.c_str(), target.c_str()) != 0) {
    error = errno;
    ::unlink(temporary.c_str());
    return {PrivateFileOutcome::RenameFailed, error};
  }
  const std::filesystem::path directory = target.parent_path();
  error = syncDirectory ? syncDirectory(directory) : fsyncDirectory(directory);
  if (error != 0) {
    return {PrivateFileOutcome::CommittedDirectoryNotSynced, error};
  }
  return {PrivateFileOutcome::Committed, 0};
}

PrivateFileResult writePrivateFile(const std::filesystem::path& target, std::string_view text,
                                   const DirectorySync& syncDirectory) {
  return writePrivateFile(target,
                          std::span<const std::uint8_t>(
                              reinterpret_cast<const std::uint8_t*>(text.data()), text.size()),
                          syncDirectory);
}

int readPrivateFile(const std::filesystem::path& path, std::size_t maxBytes,
                    std::vector<std::uint8_t>& out) {
  out.clear();
  // O_NONBLOCK keeps open from waiting for a writer when a FIFO holds the name; the fstat check
  // below then rejects it as not regular.
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK));
  if (!fd.valid()) {
    // O_NOFOLLOW makes open fail with ELOOP on a symbolic link, which is reported as EPERM like
    // any other non-regular file.
    return errno == ELOOP ? EPERM : errno;
  }
  struct stat info {};
  if (::fstat(fd.get(), &info) != 0) {
    return errno;
  }
  if (!S_ISREG(info.st_mode)) {
    return EPERM;
  }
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
      const int error = errno;
      out.clear();
      return error;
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
  if (::unlink(path.c_str()) != 0 && errno != ENOENT) {
    return errno;
  }
  return 0;
}

}  // namespace lumaro::remote::base
