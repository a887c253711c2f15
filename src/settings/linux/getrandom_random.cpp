/*
 * Fills the span from the kernel's getrandom, looping over short reads and retrying on EINTR; any
 * other error returns false.
 */
#include <sys/random.h>

#include <cerrno>

#include "settings/system_random.h"

namespace lumaro::remote::platform {

bool fillSystemRandom(std::span<std::byte> out) {
  while (!out.empty()) {
    const ssize_t got = ::getrandom(out.data(), out.size(), 0);
    if (got < 0) {
      if (errno == EINTR) {
        continue;
      }
      return false;
    }
    out = out.subspan(static_cast<std::size_t>(got));
  }
  return true;
}

}  // namespace lumaro::remote::platform
