/*
 * Drives DeviceTable through fixed steady-clock times. Each test builds valid candidates, upserts
 * them, starts probes with beginProbe and reports results with completeProbe, then checks what
 * find, reachableDevices and freshDevices show. The listAt fixture helper runs that whole path to
 * one pass on endpoint 0. The table-driven tests each alter one field of a valid device, target or
 * result per case.
 */
#include "discovery/device_table.h"

#include <gtest/gtest.h>

namespace lumaro::remote {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// A fixed start well after the default time point a new record holds as nextProbeAt, so a fresh
// record's first probe is due at t0.
const Clock::time_point t0 = Clock::time_point{} + 1000s;

// A candidate that passes every check: its TXT matches deviceId and carries every required flag,
// endpoint 0 is link-local pinned to scope and interface 2, and endpoint 1 is an unpinned
// unique-local address.
DiscoveredDevice candidate(const std::string& key = "Lumaro-host%2",
                           const std::string& id = "peer-id") {
  DiscoveredDevice device;
  device.key = key;
  device.deviceId = id;
  device.name = "Office PC";
  device.txt = {{"id", id},   {"name", "Office PC"}, {"proto", "1"},
                {"tls", "1"}, {"pair", "1"},         {"dhello", "1"}};
  device.endpoints = {{"fe80::b0", 4000, 2, 2}, {"fd00::b", 4000, 0, 0}};
  return device;
}

// A result that meets every pass condition for the endpoint; the default interface 2 matches
// endpoint 0's pin, and fe80::a0 is a usable local address.
ProbeResult passFor(const PeerEndpoint& endpoint, std::uint32_t interfaceIndex = 2) {
  ProbeResult result;
  result.passed = true;
  result.message = "Bidirectional probe passed; peer identity is NOT authenticated";
  result.address = endpoint.address;
  result.port = endpoint.port;
  result.scopeId = endpoint.scopeId;
  result.interfaceIndex = interfaceIndex;
  result.localAddress = "fe80::a0";
  return result;
}

class DeviceTableTest : public ::testing::Test {
 protected:
  // Upserts, probes endpoint 0 at `now` and reports a pass.
  void listAt(const DiscoveredDevice& device, Clock::time_point now) {
    ASSERT_TRUE(table.upsertDevice(device));
    const auto target = table.beginProbe(device.key, 0, now);
    ASSERT_TRUE(target.has_value());
    ASSERT_TRUE(table.completeProbe(*target, passFor(target->endpoint), now));
  }

  DeviceTable table{"own-id"};
};

TEST_F(DeviceTableTest, RejectedCandidatesAreRemovedAndNeverListed) {
  struct Case {
    const char* name;
    void (*change)(DiscoveredDevice&);
  } const cases[] = {
      {"pair is 0", [](DiscoveredDevice& d) { d.txt["pair"] = "0"; }},
      {"proto missing", [](DiscoveredDevice& d) { d.txt.erase("proto"); }},
      {"tls is 2", [](DiscoveredDevice& d) { d.txt["tls"] = "2"; }},
      {"dhello is 1 with space", [](DiscoveredDevice& d) { d.txt["dhello"] = "1 "; }},
      {"TXT id differs", [](DiscoveredDevice& d) { d.txt["id"] = "other"; }},
      {"own identifier", [](DiscoveredDevice& d) { d.deviceId = d.txt["id"] = "own-id"; }},
      {"empty name", [](DiscoveredDevice& d) { d.name.clear(); }},
      {"name too long", [](DiscoveredDevice& d) { d.name.assign(1025, 'n'); }},
      {"id too long",
       [](DiscoveredDevice& d) { d.deviceId = d.txt["id"] = std::string(257, 'i'); }},
      {"NUL in name", [](DiscoveredDevice& d) { d.name = std::string("a\0b", 3); }},
      {"invalid UTF-8 name", [](DiscoveredDevice& d) { d.name = "\xc0\xaf"; }},
      {"65 endpoints",
       [](DiscoveredDevice& d) {
         // All 65 are identical, yet the count bound applies before deduplication.
         d.endpoints.assign(65, {"fd00::b", 1, 0, 0});
       }},
      {"no usable endpoint",
       [](DiscoveredDevice& d) {
         // Link-local with neither scope nor interface normalises away, which leaves no endpoint.
         d.endpoints = {{"fe80::1", 1, 0, 0}};
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case first lists a valid record under the same key, so the check is that rejection
    // removes a listed device, not only that it is refused.
    listAt(candidate(), t0);
    ASSERT_EQ(table.reachableDevices(t0).size(), 1u);
    DiscoveredDevice changed = candidate();
    c.change(changed);
    EXPECT_FALSE(table.upsertDevice(changed));
    EXPECT_EQ(table.find(changed.key), nullptr);
    EXPECT_TRUE(table.reachableDevices(t0).empty());
  }
}

TEST_F(DeviceTableTest, EndpointsAreNormalised) {
  DiscoveredDevice device = candidate();
  device.endpoints = {
      {"FE80:0:0:0:0:0:0:B0", 4000, 0, 7},  // takes the interface as scope, canonical text
      {"fe80::b0", 4000, 7, 0},             // same after normalisation: dropped
      {"fe80::b1", 4000, 0, 0},             // link-local without scope or interface
      {"fd00:0:0:0:0:0:0:b", 4000, 0, 0},
      {"fd00::b", 0, 0, 0},  // port 0
      {"::", 4000, 0, 0},
      {"ff02::1", 4000, 0, 0},
      {"192.0.2.1", 4000, 0, 0},
      {"::ffff:192.0.2.1", 4000, 0, 0},  // IPv4 in IPv6 form: v4-mapped
      {"::c000:201", 4000, 0, 0},        // and v4-compatible
      {"fd00::c", 4000, 3, 4},           // scope and interface disagree
      {"fd00::d", 4000, 5, 0},           // not link-local: kept as given
  };
  // Of twelve endpoints three remain: fe80::b0 with the interface copied into the scope, fd00::b
  // in canonical text, and fd00::d keeping scope 5 because it is not link-local. The test expects
  // the IPv4, v4-mapped and v4-compatible forms to be dropped together with port 0, ::, multicast
  // and the conflicting pair.
  ASSERT_TRUE(table.upsertDevice(device));
  const std::vector<PeerEndpoint> expected = {
      {"fe80::b0", 4000, 7, 7}, {"fd00::b", 4000, 0, 0}, {"fd00::d", 4000, 5, 0}};
  EXPECT_EQ(table.find(device.key)->endpoints, expected);
}

TEST_F(DeviceTableTest, TableHoldsAtMost256Records) {
  for (int i = 0; i < 256; ++i) {
    ASSERT_TRUE(table.upsertDevice(candidate("k" + std::to_string(i), "id" + std::to_string(i))));
  }
  // The 257th new key is refused while the table is full, but renaming a stored key still
  // succeeds, and removing one key makes room.
  EXPECT_FALSE(table.upsertDevice(candidate("k256", "id256")));
  EXPECT_EQ(table.size(), 256u);
  DiscoveredDevice renamed = candidate("k7", "id7");
  renamed.name = "Renamed";
  EXPECT_TRUE(table.upsertDevice(renamed));
  EXPECT_EQ(table.find("k7")->name, "Renamed");
  table.removeDevice("k0");
  EXPECT_TRUE(table.upsertDevice(candidate("k256", "id256")));
}

TEST_F(DeviceTableTest, IdenticalReResolutionKeepsThePassAChangeDropsIt) {
  listAt(candidate(), t0);
  ASSERT_TRUE(table.upsertDevice(candidate()));
  auto listed = table.reachableDevices(t0 + 1s);
  ASSERT_EQ(listed.size(), 1u);
  // The identical upsert kept the pass stored at t0, so its expiry is still t0+30 s and has not
  // moved.
  EXPECT_EQ(listed[0].expiresAt, t0 + 30s);

  DiscoveredDevice renamed = candidate();
  renamed.name = "Kitchen PC";
  ASSERT_TRUE(table.upsertDevice(renamed));
  // The renamed device replaced the record, which drops its pass.
  EXPECT_TRUE(table.reachableDevices(t0 + 1s).empty());
  // A new record probes at once, from scratch.
  EXPECT_TRUE(table.beginProbe(renamed.key, 0, t0 + 1s).has_value());
}

TEST_F(DeviceTableTest, PassExpiresAfter30Seconds) {
  listAt(candidate(), t0);
  const auto listed = table.reachableDevices(t0 + 29s);
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(listed[0].device.name, "Office PC");
  EXPECT_TRUE(listed[0].probe.passed);
  // Expiry is strict at both layers: at t0+29 s the pass is listed, and at t0+30 s neither
  // reachableDevices nor freshDevices keeps it.
  EXPECT_TRUE(table.reachableDevices(t0 + 30s).empty());
  EXPECT_EQ(freshDevices(listed, t0 + 29s).size(), 1u);
  EXPECT_TRUE(freshDevices(listed, t0 + 30s).empty());
}

TEST_F(DeviceTableTest, BusyHostIsNotListedEvenWithAFreshPass) {
  DiscoveredDevice busy = candidate();
  busy.txt["busy"] = "1";
  listAt(busy, t0);
  EXPECT_TRUE(table.reachableDevices(t0).empty());
  // Changing busy makes the device differ, so it becomes a new record and listAt probes it from
  // scratch.
  busy.txt["busy"] = "0";
  listAt(busy, t0);
  EXPECT_EQ(table.reachableDevices(t0).size(), 1u);
}

TEST_F(DeviceTableTest, ProbeScheduleWithBackOffAndAbandonment) {
  const DiscoveredDevice device = candidate();
  ASSERT_TRUE(table.upsertDevice(device));
  EXPECT_FALSE(table.beginProbe("unknown", 0, t0));
  EXPECT_FALSE(table.beginProbe(device.key, 2, t0)) << "only two endpoints";

  const auto first = table.beginProbe(device.key, 0, t0);
  ASSERT_TRUE(first);
  EXPECT_EQ(first->attempt, 1u);
  EXPECT_EQ(first->endpoint, (PeerEndpoint{"fe80::b0", 4000, 2, 2}));
  EXPECT_FALSE(table.beginProbe(device.key, 1, t0 + 1s)) << "one probe in flight";

  // A failure starts the 5 s back-off.
  ProbeResult failed = passFor(first->endpoint);
  failed.passed = false;
  // A failure at t0+2 s sets nextProbeAt to t0+7 s, so a probe is refused at t0+6 s and allowed at
  // t0+7 s on any endpoint.
  EXPECT_FALSE(table.completeProbe(*first, failed, t0 + 2s));
  EXPECT_FALSE(table.beginProbe(device.key, 0, t0 + 6s));
  const auto second = table.beginProbe(device.key, 1, t0 + 7s);
  ASSERT_TRUE(second);
  // The attempt counter rises per record, not per endpoint; this probe's deadline is t0+19 s.
  EXPECT_EQ(second->attempt, 2u);

  // Never completed: abandoned 12 s later, then the back-off applies again.
  EXPECT_FALSE(table.beginProbe(device.key, 0, t0 + 19s));
  EXPECT_FALSE(table.completeProbe(*second, passFor(second->endpoint), t0 + 19s + 1ms))
      << "an abandoned probe's result is dropped";
  // The back-off runs from the call that noticed the abandonment, at t0+19 s, so the next probe is
  // due at t0+24 s.
  EXPECT_FALSE(table.beginProbe(device.key, 0, t0 + 23s));
  EXPECT_TRUE(table.beginProbe(device.key, 0, t0 + 24s));
}

TEST_F(DeviceTableTest, LateResultDoesNotCountAndBacksOff) {
  ASSERT_TRUE(table.upsertDevice(candidate()));
  const auto target = table.beginProbe(candidate().key, 0, t0);
  ASSERT_TRUE(target);
  // Started at t0, the probe's deadline is t0+12 s, and a result arriving exactly then fails; the
  // 5 s back-off then runs to t0+17 s.
  EXPECT_FALSE(table.completeProbe(*target, passFor(target->endpoint), t0 + 12s));
  EXPECT_TRUE(table.reachableDevices(t0 + 12s).empty());
  EXPECT_FALSE(table.beginProbe(candidate().key, 0, t0 + 16s));
  EXPECT_TRUE(table.beginProbe(candidate().key, 0, t0 + 17s));
}

TEST_F(DeviceTableTest, ResultMustMatchItsTargetAndRoute) {
  const DiscoveredDevice device = candidate();
  struct Case {
    const char* name;
    void (*change)(ProbeTarget&, ProbeResult&);
    bool dropped;  // dropped results leave the probe in flight
  } const cases[] = {
      {"matching pass", [](ProbeTarget&, ProbeResult&) {}, false},
      {"stale attempt", [](ProbeTarget& t, ProbeResult&) { --t.attempt; }, true},
      {"old generation", [](ProbeTarget& t, ProbeResult&) { ++t.generation; }, true},
      {"other endpoint", [](ProbeTarget& t, ProbeResult&) { t.endpoint.port = 1; }, true},
      {"address differs", [](ProbeTarget&, ProbeResult& r) { r.address = "fe80::b1"; }, false},
      {"port differs", [](ProbeTarget&, ProbeResult& r) { r.port = 4001; }, false},
      {"scope differs", [](ProbeTarget&, ProbeResult& r) { r.scopeId = 3; }, false},
      {"other interface", [](ProbeTarget&, ProbeResult& r) { r.interfaceIndex = 3; }, false},
      {"no interface", [](ProbeTarget&, ProbeResult& r) { r.interfaceIndex = 0; }, false},
      {"no local address", [](ProbeTarget&, ProbeResult& r) { r.localAddress.clear(); }, false},
      {"multicast local", [](ProbeTarget&, ProbeResult& r) { r.localAddress = "ff02::1"; }, false},
      {"unspecified local", [](ProbeTarget&, ProbeResult& r) { r.localAddress = "::"; }, false},
      {"v4-mapped local", [](ProbeTarget&, ProbeResult& r) { r.localAddress = "::ffff:192.0.2.7"; },
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case starts from an empty table; clear leaves the generation counter running, so each
    // case's record gets a new generation.
    table.clear();
    ASSERT_TRUE(table.upsertDevice(device));
    auto target = *table.beginProbe(device.key, 0, t0);
    ProbeResult result = passFor(target.endpoint);
    const ProbeTarget original = target;
    c.change(target, result);
    const bool matching = std::string(c.name) == "matching pass";
    EXPECT_EQ(table.completeProbe(target, result, t0 + 1s), matching);
    EXPECT_EQ(table.reachableDevices(t0 + 1s).size(), matching ? 1u : 0u);
    // A target mismatch is ignored and leaves the original probe pending, so it can still pass at
    // t0+2 s, before its t0+12 s deadline; a route mismatch instead consumes the probe as a
    // failure.
    if (c.dropped) {
      EXPECT_TRUE(table.completeProbe(original, passFor(original.endpoint), t0 + 2s))
          << "the real probe still completes";
    }
  }
}

TEST_F(DeviceTableTest, UnpinnedEndpointAcceptsAnyTestedInterface) {
  ASSERT_TRUE(table.upsertDevice(candidate()));
  const auto target = table.beginProbe(candidate().key, 1, t0);
  ASSERT_TRUE(target);
  // Endpoint 1 has interface 0, so any nonzero tested interface passes and is reported as it was
  // measured.
  EXPECT_TRUE(table.completeProbe(*target, passFor(target->endpoint, 9), t0));
  EXPECT_EQ(table.reachableDevices(t0)[0].probe.interfaceIndex, 9u);
}

TEST(IdentityText, StrictUtf8WithinBounds) {
  struct Case {
    std::string text;
    bool valid;
  } const cases[] = {
      {"Büro-PC", true},
      {"\xe2\x82\xac", true},
      {"\xf0\x9f\x98\x80", true},
      {"", false},
      {"\x80", false},
      {"\xc0\x80", false},          // overlong NUL
      {"\xe0\x80\xaf", false},      // overlong
      {"\xed\xa0\x80", false},      // surrogate
      {"\xf4\x90\x80\x80", false},  // above U+10FFFF
      {"\xe2\x82", false},          // truncated
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(isIdentityText(c.text, 16), c.valid);
  }
  // The byte bound is inclusive: 16 bytes pass and 17 fail.
  EXPECT_TRUE(isIdentityText(std::string(16, 'x'), 16));
  EXPECT_FALSE(isIdentityText(std::string(17, 'x'), 16));
}

}  // namespace
}  // namespace lumaro::remote
