#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "net/ipv6_address.h"

namespace lumaro::remote {

// One unicast IPv6 address configured on an interface, with its duplicate-address state.
struct InterfaceAddress {
  std::uint32_t interfaceIndex = 0;
  Ipv6Address address;
  std::uint8_t prefixLength = 0;
  bool tentative = false;   // duplicate address detection still running
  bool deprecated = false;  // preferred lifetime over
  bool dadFailed = false;   // a duplicate was found; unusable
  bool preferred() const { return !tentative && !deprecated && !dadFailed; }
};

// The unicast IPv6 addresses (no anycast, no multicast) of the interfaces that are
// operationally up, in the calling thread's network namespace. Nothing when the
// platform's tables cannot be read. Any thread; blocks only on the kernel.
std::optional<std::vector<InterfaceAddress>> listUpInterfaceAddresses();

// Where the kernel sends packets for a destination.
struct RouteToPeer {
  std::uint32_t interfaceIndex = 0;  // the outgoing interface
  bool local = false;                // the destination is one of this machine's addresses
};

// The route to `destination` (with its scope id for a link-local one) as a packet from
// `source` leaving through `outInterface` (0 = any) would take it, in the calling
// thread's network namespace. Nothing when there is no such route or the table cannot
// be read. Any thread; blocks only on the kernel.
std::optional<RouteToPeer> routeTo(const Ipv6Address& destination, std::uint32_t scopeId,
                                   const Ipv6Address& source, std::uint32_t outInterface);

// Whether the interface exists and is administratively and operationally up.
bool interfaceIsUp(std::uint32_t interfaceIndex);

}  // namespace lumaro::remote
