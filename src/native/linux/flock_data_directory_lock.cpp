// DataDirectoryLock over flock(2): released by the kernel with the last descriptor of
// the open file, so a killed instance leaves nothing that keeps the next one out.
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <string>
#include <system_error>

#include "native/data_directory_lock.h"

namespace lumaro::remote {

namespace {

std::string errnoText(const std::string& step, int error) {
  return step + " (errno=" + std::to_string(error) + ": " + std::strerror(error) + ")";
}

// The holder's process number, as it wrote it: digits only, for the message.
std::string holderOf(int fd) {
  char text[32] = {};
  const ssize_t got = ::pread(fd, text, sizeof text - 1, 0);
  if (got <= 0) return {};
  std::string digits;
  for (ssize_t i = 0; i < got && text[i] >= '0' && text[i] <= '9'; ++i) digits += text[i];
  return digits;
}

}  // namespace

DataDirectoryLock DataDirectoryLock::acquire(const std::filesystem::path& dataDirectory) {
  std::error_code created;
  std::filesystem::create_directories(dataDirectory, created);
  if (created) {
    throw std::runtime_error(
        errnoText("Cannot create the data directory " + dataDirectory.string(), created.value()));
  }
  const std::filesystem::path path = dataDirectory / kFileName;
  base::UniqueFd fd(::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
  if (!fd.valid()) {
    throw std::runtime_error(errnoText("Cannot open the lock file " + path.string(), errno));
  }
  int locked = -1;
  do {
    locked = ::flock(fd.get(), LOCK_EX | LOCK_NB);
  } while (locked != 0 && errno == EINTR);
  if (locked != 0) {
    if (errno != EWOULDBLOCK) {
      throw std::runtime_error(errnoText("Cannot lock " + path.string(), errno));
    }
    const std::string holder = holderOf(fd.get());
    throw std::runtime_error("Lumaro Remote is already running for the data directory " +
                             dataDirectory.string() + " (" + path.string() + " is locked" +
                             (holder.empty() ? "" : " by process " + holder) +
                             "); only one instance may use it at a time");
  }
  // Only for the message above; the lock itself is the kernel's.
  const std::string pid = std::to_string(static_cast<long>(::getpid())) + "\n";
  if (::ftruncate(fd.get(), 0) == 0) {
    [[maybe_unused]] const ssize_t written = ::pwrite(fd.get(), pid.data(), pid.size(), 0);
  }
  return DataDirectoryLock(std::move(fd));
}

}  // namespace lumaro::remote
