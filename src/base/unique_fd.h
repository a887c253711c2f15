#pragma once

namespace lumaro::remote::base {

// Owns one file descriptor (not a socket's protocol state, just the number) and closes
// it exactly once: on destruction, on reset() or on move-assignment over it. -1 means
// none. Not thread-safe; one owner at a time, moved between threads freely.
class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) noexcept : fd_(fd) {}
  ~UniqueFd();
  UniqueFd(UniqueFd&& other) noexcept : fd_(other.release()) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept;
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;

  int get() const noexcept { return fd_; }
  bool valid() const noexcept { return fd_ >= 0; }
  // Gives up ownership without closing; returns the descriptor (or -1).
  int release() noexcept;
  // Closes the held descriptor (if any, ignoring its result) and takes fd.
  void reset(int fd = -1) noexcept;
  // Closes now and reports close(2)'s result, so a deferred write error (NFS, quota) is
  // seen: 0 on success (or when nothing was held), else the errno. Holds -1 afterwards
  // in every case; the descriptor is never closed twice.
  int closeChecked() noexcept;

 private:
  int fd_ = -1;
};

}  // namespace lumaro::remote::base
