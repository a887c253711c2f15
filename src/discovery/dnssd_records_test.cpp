/*
 * Checks the DNS-SD record helpers. It covers the TXT pairs a Host advertises and the instance and
 * device key names. It covers the bounds parseTxt enforces on a raw TXT list. It also covers how
 * candidateFrom turns one resolution on an interface into a peer candidate, or rejects it.
 */
#include "discovery/dnssd_records.h"

#include <gtest/gtest.h>

namespace lumaro::remote {
namespace {

TEST(DnsSdRecordsTest, AdvertisesTheNineKeysInTheirFixedOrder) {
  const auto txt = advertisedTxt("0f1e2d3c-0000-4000-8000-000000000001", "Office PC");
  const std::vector<std::pair<std::string, std::string>> expected = {
      {"id", "0f1e2d3c-0000-4000-8000-000000000001"},
      {"name", "Office PC"},
      {"os", "4"},
      {"proto", "1"},
      {"tls", "1"},
      {"pair", "1"},
      {"dhello", "1"},
      {"cap", "3"},
      {"busy", "0"}};
  EXPECT_EQ(txt, expected);
  EXPECT_EQ(instanceName("abc"), "Lumaro-abc");
  // The device key joins the instance name and the interface index with '%', so one Host seen on
  // two interfaces gets two keys.
  EXPECT_EQ(deviceKey("Lumaro-abc", 7), "Lumaro-abc%7");
}

TEST(DnsSdRecordsTest, ParsesTxtWithinItsBounds) {
  // Each bound is tested at its limit and one past it: 64 properties, 64-byte keys and 1024-byte
  // values pass, one more of any fails, and an empty key fails.
  struct Case {
    const char* name;
    std::vector<std::string> entries;
    bool valid;
  } const cases[] = {
      {"plain pairs", {"id=x", "name=y"}, true},
      {"key without value", {"flag"}, true},
      {"value holding '='", {"name=a=b"}, true},
      {"64 properties", std::vector<std::string>(64, "k=v"), true},
      {"65 properties", std::vector<std::string>(65, "k=v"), false},
      {"64-byte key", {std::string(64, 'k') + "=v"}, true},
      {"65-byte key", {std::string(65, 'k') + "=v"}, false},
      {"1024-byte value", {"k=" + std::string(1024, 'v')}, true},
      {"1025-byte value", {"k=" + std::string(1025, 'v')}, false},
      {"empty key", {"=v"}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(parseTxt(c.entries).has_value(), c.valid);
  }
  // A duplicate key keeps its first value, a value keeps every '=' after the first one, and a key
  // without '=' maps to an empty value.
  const auto parsed = parseTxt({"id=first", "name=a=b", "id=second", "flag"});
  ASSERT_TRUE(parsed);
  EXPECT_EQ(parsed->at("id"), "first");
  EXPECT_EQ(parsed->at("name"), "a=b");
  EXPECT_EQ(parsed->at("flag"), "");
}

TEST(DnsSdRecordsTest, BuildsTheCandidateOfAResolution) {
  ResolvedInstance resolved;
  resolved.txt = {"id=peer", "name=Desk", "pair=1"};
  resolved.address = Ipv6Address::parse("fe80::b0");
  resolved.port = 4000;
  // With the link-local address the third endpoint value is the interface index 3; with the
  // unique-local address below it is 0, while the fourth stays 3 in both.
  const auto linkLocal = candidateFrom("Lumaro-peer%3", 3, resolved);
  ASSERT_TRUE(linkLocal);
  EXPECT_EQ(linkLocal->key, "Lumaro-peer%3");
  EXPECT_EQ(linkLocal->deviceId, "peer");
  EXPECT_EQ(linkLocal->name, "Desk");
  EXPECT_EQ(linkLocal->txt.at("pair"), "1");
  ASSERT_EQ(linkLocal->endpoints.size(), 1u);
  EXPECT_EQ(linkLocal->endpoints[0], (PeerEndpoint{"fe80::b0", 4000, 3, 3}));

  resolved.address = Ipv6Address::parse("fd00:0:0:1::b");
  const auto global = candidateFrom("Lumaro-peer%3", 3, resolved);
  ASSERT_TRUE(global);
  EXPECT_EQ(global->endpoints[0], (PeerEndpoint{"fd00:0:0:1::b", 4000, 0, 3}));

  struct Case {
    const char* name;
    void (*change)(ResolvedInstance&);
  } const invalid[] = {
      {"no address", [](ResolvedInstance& r) { r.address.reset(); }},
      {"port 0", [](ResolvedInstance& r) { r.port = 0; }},
      {"no id", [](ResolvedInstance& r) { r.txt = {"name=Desk"}; }},
      {"empty name",
       [](ResolvedInstance& r) {
         // The TXT list itself is within bounds here, so the rejection comes from the empty name
         // value.
         r.txt = {"id=peer", "name="};
       }},
      {"TXT over its bound", [](ResolvedInstance& r) { r.txt.assign(65, "id=peer"); }},
  };
  for (const Case& c : invalid) {
    SCOPED_TRACE(c.name);
    // Each case starts from the valid unique-local resolution and breaks one thing, so a rejection
    // can only come from that change.
    ResolvedInstance changed = resolved;
    c.change(changed);
    EXPECT_FALSE(candidateFrom("Lumaro-peer%3", 3, changed));
  }
}

}  // namespace
}  // namespace lumaro::remote
