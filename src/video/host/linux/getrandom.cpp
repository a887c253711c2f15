/*
 * Fills a buffer with kernel random bytes, and wipes buffers with explicit_bzero, which the
 * compiler may not drop as a dead store.
 */
#include <sys/random.h>

#include <cerrno>
#include <cstring>

#include "video/host/token_bytes.h"

namespace lumaro::remote::platform {

bool fillRandomBytes(std::span<std::uint8_t> bytes) noexcept {
  std::size_t filled = 0;
  while (filled < bytes.size()) {
    // Short reads resume at the filled offset; EINTR retries, and any other error returns false.
    const ssize_t got = ::getrandom(bytes.data() + filled, bytes.size() - filled, 0);
    if (got < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    filled += static_cast<std::size_t>(got);
  }
  return true;
}

void wipeBytes(std::span<std::uint8_t> bytes) noexcept {
  if (!bytes.empty()) ::explicit_bzero(bytes.data(), bytes.size());
}

}  // namespace lumaro::remote::platform
