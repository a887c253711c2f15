#pragma once

#include <array>
#include <cstdint>

namespace lumaro::remote {

// What the Host offers in its ServerHello for the plain video connection: the
// listener's port and the single-use token the Viewer must present on it.
struct VideoOffer {
  std::uint16_t port = 0;  // host byte order
  std::array<std::uint8_t, 32> videoToken{};
};

}  // namespace lumaro::remote
