/*
 * Converts IPv6 addresses between text and their 16 bytes with inet_pton and inet_ntop, and
 * classifies them by byte pattern. parse refuses any address that embeds IPv4, so a parsed address
 * is never v4-mapped or v4-compatible.
 */
#include <arpa/inet.h>

#include <algorithm>
#include <cstring>

#include "net/ipv6_address.h"

namespace lumaro::remote {

std::optional<Ipv6Address> Ipv6Address::parse(std::string_view text) {
  // inet_pton needs a terminated string; an embedded NUL must not shorten the text.
  if (text.empty() || text.size() >= INET6_ADDRSTRLEN ||
      text.find('\0') != std::string_view::npos) {
    return std::nullopt;
  }
  // The std::string copy supplies the terminating NUL that inet_pton reads up to.
  const std::string terminated(text);
  Ipv6Address address;
  if (::inet_pton(AF_INET6, terminated.c_str(), address.bytes.data()) != 1 ||
      address.embedsIpv4()) {
    return std::nullopt;
  }
  return address;
}

std::string Ipv6Address::toString() const {
  char text[INET6_ADDRSTRLEN] = {};
  if (::inet_ntop(AF_INET6, bytes.data(), text, sizeof text) == nullptr) {
    // A conversion failure yields an empty string, not an exception.
    return {};
  }
  return text;
}

bool Ipv6Address::isUnspecified() const {
  return std::all_of(bytes.begin(), bytes.end(), [](std::uint8_t b) { return b == 0; });
}

bool Ipv6Address::isLoopback() const {
  return std::all_of(bytes.begin(), bytes.begin() + 15, [](std::uint8_t b) { return b == 0; }) &&
         bytes[15] == 1;
}

bool Ipv6Address::embedsIpv4() const {
  const bool firstTenZero =
      std::all_of(bytes.begin(), bytes.begin() + 10, [](std::uint8_t b) { return b == 0; });
  if (!firstTenZero) {
    return false;
  }
  if (bytes[10] == 0xff && bytes[11] == 0xff) {
    return true;  // ::ffff:0:0/96
  }
  return bytes[10] == 0 && bytes[11] == 0 && !isUnspecified() && !isLoopback();  // ::/96
}

}  // namespace lumaro::remote
