/*
 * Fills the whole span from getrandom, looping over partial reads and signal interruptions; any
 * other error or a zero-byte read returns false.
 */
#include <sys/random.h>

#include <cerrno>

#include "trust/random_bytes.h"

namespace lumaro::remote::platform {

bool fillRandomBytes(std::span<std::uint8_t> bytes) {
  std::size_t filled = 0;
  while (filled < bytes.size()) {
    const ssize_t n = ::getrandom(bytes.data() + filled, bytes.size() - filled, 0);
    if (n < 0 && errno == EINTR) {
      continue;
    }
    if (n <= 0) {
      return false;
    }
    filled += static_cast<std::size_t>(n);
  }
  return true;
}

}  // namespace lumaro::remote::platform
