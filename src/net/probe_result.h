#pragma once

#include <cstdint>
#include <string>

#include "net/network_kind.h"

namespace lumaro::remote {

// Outcome of one reachability probe. Plain data: it can be logged or shown unchanged.
// A pass proves reachability over interfaceIndex from localAddress, never identity.
struct ProbeResult {
  bool passed = false;
  std::int32_t errorCode = 0;  // 0 on success, otherwise a Winsock-style code
  std::string message;
  std::string address;  // copied from the probed endpoint
  std::uint16_t port = 0;
  std::uint32_t scopeId = 0;
  std::uint32_t interfaceIndex = 0;  // the interface actually used
  std::string localAddress;          // numeric IPv6 text; empty until connected
  NetworkKind networkKind = NetworkKind::Unknown;

  friend bool operator==(const ProbeResult&, const ProbeResult&) = default;
};

}  // namespace lumaro::remote
