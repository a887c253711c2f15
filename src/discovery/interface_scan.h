#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "net/interface_table.h"
#include "net/ipv6_address.h"

namespace lumaro::remote {

// One interface discovery runs on: its index, the address it advertises, the host name.
struct InterfaceEntry {
  std::uint32_t interfaceIndex = 0;
  Ipv6Address address;
  std::string hostName;

  friend bool operator==(const InterfaceEntry&, const InterfaceEntry&) = default;
};

// The entries for the addresses of the up interfaces: per interface in index order, its
// first preferred unicast address that is neither unspecified nor loopback; loopback
// interfaces and interfaces without such an address are left out.
std::vector<InterfaceEntry> selectInterfaces(const std::vector<InterfaceAddress>& addresses,
                                             const std::function<bool(std::uint32_t)>& isLoopback,
                                             const std::string& hostName);

// Per entry in order: the index in decimal, then the 16 address bytes. Equal signatures
// mean nothing discovery depends on has changed.
std::string scanSignature(const std::vector<InterfaceEntry>& entries);

// The platform scan in the calling thread's network namespace: up interfaces, their
// addresses and the host name + ".local". Empty when the tables cannot be read.
std::vector<InterfaceEntry> scanInterfaces();

// Platform facts the scan needs (defined in the platform layer).
bool isLoopbackInterface(std::uint32_t interfaceIndex);
std::string dnsHostName();

}  // namespace lumaro::remote
