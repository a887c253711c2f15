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
      {"::ffff:192.0.2.1", "::ffff:192.0.2.1"},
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
    ASSERT_EQ(address.has_value(), c.canonical != nullptr);
    if (address) {
      EXPECT_EQ(address->toString(), c.canonical);
    }
  }
  EXPECT_FALSE(Ipv6Address::parse(std::string_view("fe80::1\0junk", 12)).has_value());
}

TEST(Ipv6Address, Classes) {
  EXPECT_TRUE(Ipv6Address::parse("::")->isUnspecified());
  EXPECT_TRUE(Ipv6Address::parse("ff02::1")->isMulticast());
  EXPECT_TRUE(Ipv6Address::parse("fe80::1")->isLinkLocal());
  EXPECT_TRUE(Ipv6Address::parse("febf::1")->isLinkLocal());
  EXPECT_FALSE(Ipv6Address::parse("fec0::1")->isLinkLocal());
  EXPECT_FALSE(Ipv6Address::parse("fd00::1")->isLinkLocal());
}

}  // namespace
}  // namespace lumaro::remote
