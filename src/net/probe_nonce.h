#pragma once

#include <array>
#include <cstdint>

namespace lumaro::remote {

// Fills nonce from the system's cryptographically secure generator; false when the
// generator is unavailable (the nonce is then unspecified). Any thread.
bool drawProbeNonce(std::array<std::uint8_t, 16>& nonce);

}  // namespace lumaro::remote
