#include "base/unique_fd.h"

#include <unistd.h>

#include <cerrno>

namespace lumaro::remote::base {

UniqueFd::~UniqueFd() { reset(); }

UniqueFd& UniqueFd::operator=(UniqueFd&& other) noexcept {
  if (this != &other) {
    reset(other.release());
  }
  return *this;
}

int UniqueFd::release() noexcept {
  const int fd = fd_;
  fd_ = -1;
  return fd;
}

void UniqueFd::reset(int fd) noexcept {
  const int old = fd_;
  fd_ = fd;
  // Linux releases the descriptor even when close fails (EINTR included); retrying
  // could close a number another thread has just been given.
  if (old >= 0 && old != fd) {
    ::close(old);
  }
}

int UniqueFd::closeChecked() noexcept {
  const int fd = release();
  if (fd < 0) {
    return 0;
  }
  return ::close(fd) == 0 ? 0 : errno;
}

}  // namespace lumaro::remote::base
