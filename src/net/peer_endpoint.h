#pragma once

#include <cstdint>
#include <string>

namespace lumaro::remote {

// One way to reach a peer, and the input of a reachability probe.
struct PeerEndpoint {
  std::string address;  // numeric IPv6 text, no brackets, no zone suffix
  std::uint16_t port = 0;
  std::uint32_t scopeId = 0;         // required for link-local addresses
  std::uint32_t interfaceIndex = 0;  // interface the probe must use; 0 = system's choice

  friend bool operator==(const PeerEndpoint&, const PeerEndpoint&) = default;
};

}  // namespace lumaro::remote
