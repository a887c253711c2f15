/*
 * Fills the 16-byte nonce from getrandom, retrying after short reads and EINTR; any other error
 * returns false, leaving the nonce partly filled.
 */
#include <sys/random.h>

#include <cerrno>

#include "net/probe_nonce.h"

namespace lumaro::remote {

bool drawProbeNonce(std::array<std::uint8_t, 16>& nonce) {
  std::size_t filled = 0;
  while (filled < nonce.size()) {
    const ssize_t count = ::getrandom(nonce.data() + filled, nonce.size() - filled, 0);
    if (count < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    filled += static_cast<std::size_t>(count);
  }
  return true;
}

}  // namespace lumaro::remote
