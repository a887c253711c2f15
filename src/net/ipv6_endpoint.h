#pragma once

#include <cstdint>

#include "net/ipv6_address.h"

namespace lumaro::remote {

// An IPv6 socket address: address, port (host byte order) and scope (zone) id. Port 0
// in a bind asks the system for a free port.
struct Ipv6Endpoint {
  Ipv6Address address;
  std::uint16_t port = 0;
  std::uint32_t scopeId = 0;

  friend bool operator==(const Ipv6Endpoint&, const Ipv6Endpoint&) = default;
};

}  // namespace lumaro::remote
