#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace lumaro::remote {

// The 16 bytes of an IPv6 address, with the numeric text conversions of the platform.
struct Ipv6Address {
  std::array<std::uint8_t, 16> bytes{};

  // Numeric IPv6 text only: no brackets, no zone suffix, no host names, and no address
  // that embeds an IPv4 one (embedsIpv4), so no text can lead a socket onto IPv4.
  // Nothing on failure.
  static std::optional<Ipv6Address> parse(std::string_view text);
  // Canonical numeric text (RFC 5952 form, as inet_ntop writes it).
  std::string toString() const;

  bool isUnspecified() const;
  bool isMulticast() const { return bytes[0] == 0xff; }
  bool isLinkLocal() const { return bytes[0] == 0xfe && (bytes[1] & 0xc0) == 0x80; }  // fe80::/10
  bool isLoopback() const;                                                            // ::1
  // An IPv4 address in IPv6 form: v4-mapped (::ffff:a.b.c.d), which a dual-stack socket
  // would carry over IPv4, or v4-compatible (::a.b.c.d, deprecated). The unspecified
  // address and the loopback address share the v4-compatible prefix but are IPv6.
  bool embedsIpv4() const;

  friend bool operator==(const Ipv6Address&, const Ipv6Address&) = default;
};

}  // namespace lumaro::remote
