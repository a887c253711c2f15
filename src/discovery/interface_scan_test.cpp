/*
 * Tests interface selection against a hand-built address table and checks which changes move the
 * scan signature.
 */
#include "discovery/interface_scan.h"

#include <gtest/gtest.h>

namespace lumaro::remote {
namespace {

// Builds one /64 address; with no flag set it counts as preferred, and any set flag makes it
// non-preferred, as the expectations below rely on.
InterfaceAddress address(std::uint32_t index, const char* text, bool tentative = false,
                         bool deprecated = false, bool dadFailed = false) {
  InterfaceAddress a;
  a.interfaceIndex = index;
  a.address = *Ipv6Address::parse(text);
  a.prefixLength = 64;
  a.tentative = tentative;
  a.deprecated = deprecated;
  a.dadFailed = dadFailed;
  return a;
}

TEST(InterfaceScanTest, TakesTheFirstPreferredAddressOfEachNonLoopbackInterface) {
  const std::vector<InterfaceAddress> addresses = {
      address(1, "::1"),                                // loopback interface
      address(1, "fd00::a"),                            // on the loopback interface too
      address(4, "fe80::a1", true),                     // tentative
      address(4, "fd00:0:0:2::a", false, true),         // deprecated
      address(4, "fd00:0:0:9::a", false, false, true),  // DAD failed
      address(4, "fe80::a9"),                           // first preferred one of 4
      address(3, "::"),                                 // unspecified
      address(3, "fe80::a0"),
      address(3, "fd00:0:0:1::a"),
      address(5, "fe80::5", true),  // no preferred address at all
  };
  // Only index 1 is loopback, so its fd00::a goes with it. Interface 3 skips :: and takes
  // fe80::a0, interface 4 skips three flagged addresses and takes fe80::a9, and interface 5 has no
  // preferred address at all.
  const auto entries = selectInterfaces(
      addresses, [](std::uint32_t index) { return index == 1; }, "desk.local");
  // Interface 3 comes first although 4 appears first in the input, because entries are ordered by
  // index.
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0], (InterfaceEntry{3, *Ipv6Address::parse("fe80::a0"), "desk.local"}));
  EXPECT_EQ(entries[1], (InterfaceEntry{4, *Ipv6Address::parse("fe80::a9"), "desk.local"}));
}

TEST(InterfaceScanTest, SignatureChangesWithAnyIndexOrAddress) {
  const std::vector<InterfaceEntry> base = {{3, *Ipv6Address::parse("fe80::a0"), "h"}};
  const std::string signature = scanSignature(base);
  // Index 3 gives one decimal digit plus 16 address bytes: 17 characters.
  EXPECT_EQ(signature.size(), 1u + 16u);
  EXPECT_EQ(scanSignature(base), signature);
  EXPECT_EQ(scanSignature({{3, *Ipv6Address::parse("fe80::a0"), "other host"}}), signature);
  EXPECT_NE(scanSignature({{4, *Ipv6Address::parse("fe80::a0"), "h"}}), signature);
  EXPECT_NE(scanSignature({{3, *Ipv6Address::parse("fe80::a1"), "h"}}), signature);
  auto two = base;
  two.push_back({5, *Ipv6Address::parse("fe80::a5"), "h"});
  EXPECT_NE(scanSignature(two), signature);
  // No entries give an empty signature.
  EXPECT_TRUE(scanSignature({}).empty());
}

}  // namespace
}  // namespace lumaro::remote
