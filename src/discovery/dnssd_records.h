#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "discovery/discovered_device.h"
#include "net/ipv6_address.h"

namespace lumaro::remote {

// The advertised service type, without the ".local" domain (the daemon adds it).
inline constexpr char kServiceType[] = "_lumaro-remote._tcp";
inline constexpr char kInstancePrefix[] = "Lumaro-";

// Bounds of a resolved TXT record: beyond them the resolution fails.
inline constexpr std::size_t kMaxTxtProperties = 64;
inline constexpr std::size_t kMaxTxtKeyBytes = 64;
inline constexpr std::size_t kMaxTxtValueBytes = 1024;

// "Lumaro-" + the device identifier.
std::string instanceName(const std::string& deviceId);

// The nine TXT properties this device advertises, in their fixed order.
std::vector<std::pair<std::string, std::string>> advertisedTxt(const std::string& deviceId,
                                                               const std::string& name);

// Splits raw TXT strings ("key=value", or "key" alone for an empty value) into a map in
// which the first occurrence of a key wins. Nothing when there are more than 64 strings,
// a key is empty or above 64 bytes, or a value above 1024 bytes.
std::optional<std::map<std::string, std::string>> parseTxt(const std::vector<std::string>& entries);

// What the DNS-SD service answered for one instance on one interface.
struct ResolvedInstance {
  std::vector<std::string> txt;  // raw strings in record order
  std::optional<Ipv6Address> address;
  std::uint16_t port = 0;
};

// The candidate of a resolution on interface `interfaceIndex`, keyed by `key`: needs a
// valid TXT record with non-empty `id` and `name`, a nonzero port and an IPv6 address.
// The endpoint's scope id is the interface index for a link-local address, else 0.
std::optional<DiscoveredDevice> candidateFrom(const std::string& key, std::uint32_t interfaceIndex,
                                              const ResolvedInstance& resolved);

// The key of a name browsed on an interface: the name, "%" and the index in decimal.
std::string deviceKey(const std::string& instance, std::uint32_t interfaceIndex);

}  // namespace lumaro::remote
