/*
 * Tests Ipv6Address parsing, its canonical text output and its address class checks. The parse
 * table pairs each input with its canonical text, or with nullptr for a refusal. It covers
 * IPv4-embedding forms in several spellings and their close neighbours. It also covers text with
 * brackets, zones, host names, IPv4 notation or trailing characters.
 */
#include "net/ipv6_address.h"

#include <gtest/gtest.h>

namespace lumaro::remote {
namespace {

TEST(Ipv6Address, ParsesNumericTextAndWritesCanonicalForm) {
  struct Case {
    const char* text;
    const char* canonical;  // nullptr: rejected
  } const cases[] = {
      {"FE80:0:0:0:0:0:0:B0", "fe80::b0"},
      {"2001:db8:0:0:1:0:0:1", "2001:db8::1:0:0:1"},
      {"fd00::b", "fd00::b"},
      {"::", "::"},
      {"::1", "::1"},
      // IPv4 in IPv6 form never enters: v4-mapped and v4-compatible, in any spelling.
      {"::ffff:192.0.2.1", nullptr},
      {"::FFFF:c000:0201", nullptr},
      {"0:0:0:0:0:ffff:7f00:1", nullptr},
      {"::192.0.2.1", nullptr},
      {"::c000:201", nullptr},
      {"::2", nullptr},
      {"::ffff", nullptr},  // ::0.0.255.255
      // Neighbours of those ranges are ordinary IPv6.
      {"::1:0:0:0", "::1:0:0:0"},
      {"::ffff:0:c000:201", "::ffff:0:c000:201"},
      {"1::ffff:c000:201", "1::ffff:c000:201"},
      {"192.0.2.1", nullptr},
      {"[fe80::1]", nullptr},
      {"fe80::1%2", nullptr},
      {"host.local", nullptr},
      {"", nullptr},
      {"fe80::1 ", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const auto address = Ipv6Address::parse(c.text);
    // A mismatch stops the whole test, because ASSERT returns from the test body, so toString is
    // never called on an empty result.
    ASSERT_EQ(address.has_value(), c.canonical != nullptr);
    if (address) {
      EXPECT_EQ(address->toString(), c.canonical);
    }
  }
  // The 12-byte view holds a valid address, a NUL and more bytes. Parse must honour the view's
  // length, not stop at the NUL.
  EXPECT_FALSE(Ipv6Address::parse(std::string_view("fe80::1\0junk", 12)).has_value());
}

TEST(Ipv6Address, EmbeddedIpv4) {
  // Starts from the all-zero address and sets only the listed index and value pairs.
  const auto fromBytes = [](std::initializer_list<std::pair<int, std::uint8_t>> set) {
    Ipv6Address address;
    for (const auto& [index, value] : set) address.bytes[static_cast<std::size_t>(index)] = value;
    return address;
  };
  EXPECT_TRUE(fromBytes({{10, 0xff}, {11, 0xff}, {12, 192}, {15, 1}}).embedsIpv4());
  EXPECT_TRUE(fromBytes({{12, 10}}).embedsIpv4());
  EXPECT_TRUE(fromBytes({{15, 2}}).embedsIpv4());
  // The all-zero and ::1 addresses share the v4-compatible prefix but must not count as embedded
  // IPv4.
  EXPECT_FALSE(fromBytes({}).embedsIpv4()) << "::";
  EXPECT_FALSE(fromBytes({{15, 1}}).embedsIpv4()) << "::1";
  // A non-zero byte 9, or byte 10 set without byte 11, breaks both the v4-mapped and the
  // v4-compatible prefixes.
  EXPECT_FALSE(fromBytes({{9, 1}, {15, 2}}).embedsIpv4());
  EXPECT_FALSE(fromBytes({{10, 0xff}, {15, 2}}).embedsIpv4());
  EXPECT_TRUE(fromBytes({{15, 1}}).isLoopback());
  EXPECT_FALSE(fromBytes({{0, 1}, {15, 1}}).isLoopback());
}

TEST(Ipv6Address, Classes) {
  EXPECT_TRUE(Ipv6Address::parse("::")->isUnspecified());
  EXPECT_TRUE(Ipv6Address::parse("ff02::1")->isMulticast());
  EXPECT_TRUE(Ipv6Address::parse("fe80::1")->isLinkLocal());
  // febf::1 is the top of fe80::/10: 0xbf & 0xc0 = 0x80. For fec0, 0xc0 & 0xc0 = 0xc0, so it falls
  // outside.
  EXPECT_TRUE(Ipv6Address::parse("febf::1")->isLinkLocal());
  EXPECT_FALSE(Ipv6Address::parse("fec0::1")->isLinkLocal());
  EXPECT_FALSE(Ipv6Address::parse("fd00::1")->isLinkLocal());
}

}  // namespace
}  // namespace lumaro::remote
