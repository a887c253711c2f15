/*
 * Fills a buffer from getrandom(2) in a loop: EINTR retries, a short read continues at the first
 * unfilled byte, and an error or a zero return gives false.
 */
#include "base/secure_random.h"

#include <sys/random.h>

#include <cerrno>

namespace lumaro::remote::base {

bool fillSecureRandom(std::span<std::uint8_t> bytes) noexcept {
  std::size_t filled = 0;
  while (filled < bytes.size()) {
    const ssize_t got = ::getrandom(bytes.data() + filled, bytes.size() - filled, 0);
    if (got < 0 && errno == EINTR) {
      continue;
    }
    if (got <= 0) {
      return false;
    }
    filled += static_cast<std::size_t>(got);
  }
  return true;
}

}  // namespace lumaro::remote::base
