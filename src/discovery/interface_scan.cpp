/*
 * Picks the interfaces discovery runs on from the platform's address table and reduces the picked
 * set to a signature for change detection. scanInterfaces reads the table, then selectInterfaces
 * filters it with the loopback check and the host name.
 */
#include "discovery/interface_scan.h"

#include <map>

namespace lumaro::remote {

std::vector<InterfaceEntry> selectInterfaces(const std::vector<InterfaceAddress>& addresses,
                                             const std::function<bool(std::uint32_t)>& isLoopback,
                                             const std::string& hostName) {
  static constexpr Ipv6Address kLoopback{{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}};
  // Keyed by index, so each interface keeps only its first accepted address and the entries come
  // out in ascending index order.
  std::map<std::uint32_t, InterfaceEntry> chosen;
  for (const InterfaceAddress& candidate : addresses) {
    // Index 0 is skipped, and an interface already chosen keeps its earlier address.
    if (candidate.interfaceIndex == 0 || chosen.contains(candidate.interfaceIndex)) continue;
    if (!candidate.preferred() || candidate.address.isUnspecified() ||
        candidate.address.isMulticast() || candidate.address == kLoopback) {
      continue;
    }
    if (isLoopback(candidate.interfaceIndex)) continue;
    chosen.emplace(candidate.interfaceIndex,
                   InterfaceEntry{candidate.interfaceIndex, candidate.address, hostName});
  }
  std::vector<InterfaceEntry> entries;
  for (auto& [index, entry] : chosen) entries.push_back(std::move(entry));
  return entries;
}

// The host name is left out, so a change of host name alone keeps the signature equal.
std::string scanSignature(const std::vector<InterfaceEntry>& entries) {
  std::string signature;
  for (const InterfaceEntry& entry : entries) {
    signature += std::to_string(entry.interfaceIndex);
    signature.append(entry.address.bytes.begin(), entry.address.bytes.end());
  }
  return signature;
}

std::vector<InterfaceEntry> scanInterfaces() {
  const auto addresses = listUpInterfaceAddresses();
  // An unreadable table yields no interfaces rather than an error.
  if (!addresses) return {};
  return selectInterfaces(*addresses, isLoopbackInterface, dnsHostName() + ".local");
}

}  // namespace lumaro::remote
