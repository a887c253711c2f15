// DNS-SD for real: one avahi-daemon per device of the network test bed, each on its own
// system bus, and one discovery node program per device (see avahi_discovery_node.cpp).

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <string>
#include <thread>
#include <vector>

#include "testing/avahi_testbed.h"
#include "testing/child_process.h"
#include "testing/netns_fixture.h"
#include "testing/root.h"

namespace lumaro::remote {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using testing::ChildProcess;
using testing::NetnsTestBed;
using Device = NetnsTestBed::Device;

const std::string kIdA = "0a0a0a0a-0000-4000-8000-00000000000a";
const std::string kIdB = "0b0b0b0b-0000-4000-8000-00000000000b";

using testing::AvahiDaemons;
using Snapshot = testing::DiscoveryNode::Snapshot;
using Listed = testing::DiscoveryNode::Listed;

class AvahiDiscoveryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!testing::runningAsRoot()) GTEST_SKIP() << "needs root for network namespaces";
    // A node that ended must fail the test with its output, not kill it on the next write.
    ::signal(SIGPIPE, SIG_IGN);
    bed_ = std::make_unique<NetnsTestBed>();
    daemons_ = std::make_unique<AvahiDaemons>(*bed_);
  }
  void TearDown() override {
    nodes_.clear();
    daemons_.reset();
    bed_.reset();
  }

  testing::DiscoveryNode& node(Device device, const std::string& id, const std::string& name) {
    nodes_.push_back(std::make_unique<testing::DiscoveryNode>(*daemons_, device,
                                                              LUMARO_DISCOVERY_NODE, id, name));
    return *nodes_.back();
  }

  std::string key(Device device, int link, const std::string& id) const {
    return "Lumaro-" + id + "%" + std::to_string(bed_->interfaceIndex(device, link));
  }

  std::unique_ptr<NetnsTestBed> bed_;
  std::unique_ptr<AvahiDaemons> daemons_;
  std::vector<std::unique_ptr<testing::DiscoveryNode>> nodes_;
};

// Generous limits: they catch a device that never shows up, not a slow one. A device
// whose resolution fell into a daemon's restart is tried again 10 s later, and the
// sanitizer builds run several of these tests at once on two cores.
constexpr auto kLimit = 60s;

TEST_F(AvahiDiscoveryTest, AHostIsListedOncePerLinkAndWithdrawnWhenItStopsAdvertising) {
  auto& a = node(Device::A, kIdA, "Desk A");
  auto& b = node(Device::B, kIdB, "Desk B");
  a.command("advertise on");

  const Snapshot listed = b.waitFor([](const Snapshot& s) { return s.count(kIdA) == 2; }, kLimit);
  EXPECT_EQ(listed.status, "DNS-SD active on 2 interface(s)");
  ASSERT_EQ(listed.count(kIdA), 2u) << listed.status;
  for (int link = 0; link < 2; ++link) {
    SCOPED_TRACE(link);
    const Listed* found = listed.find(key(Device::B, link, kIdA));
    ASSERT_NE(found, nullptr);
    EXPECT_EQ(found->deviceId, kIdA);
    EXPECT_EQ(found->name, "Desk A");
    // The interface's own address: A's end of this very link.
    EXPECT_TRUE(found->address == NetnsTestBed::linkLocalAddress(Device::A, link) ||
                found->address == NetnsTestBed::uniqueLocalAddress(Device::A, link))
        << found->address;
  }
  // A browses its own advertisement on both links and never lists it.
  const Snapshot own = a.snapshot();
  EXPECT_EQ(own.status, "DNS-SD active on 2 interface(s)");
  EXPECT_FALSE(own.has(kIdA));

  a.command("advertise off");
  // avahi-daemon sends the goodbye of an instance registered on several interfaces only
  // for the last one withdrawn (it skips records that another entry still holds, on any
  // interface); on the other links B's daemon drops the instance when its queries go
  // unanswered. Either way A must be gone within the 30 s a passed probe counts.
  const Snapshot gone = b.waitFor([](const Snapshot& s) { return !s.has(kIdA); }, 40s);
  EXPECT_FALSE(gone.has(kIdA)) << "still listed after the advertisement was withdrawn";
  EXPECT_FALSE(a.snapshot().has(kIdA));

  a.command("advertise on");
  EXPECT_EQ(b.waitFor([](const Snapshot& s) { return s.count(kIdA) == 2; }, kLimit).count(kIdA),
            2u);
}

TEST_F(AvahiDiscoveryTest, APeerThatRefusesPairingIsNeverListed) {
  // Both instances point at a port that answers probes; only the pair value differs.
  auto& a = node(Device::A, kIdA, "Desk A");
  auto& b = node(Device::B, kIdB, "Desk B");
  const std::string port = std::to_string(a.port());
  auto publish = [&](const std::string& id, const std::string& pair) {
    return std::make_unique<ChildProcess>(
        daemons_->inDevice(Device::A, {"avahi-publish", "-s", "Lumaro-" + id, "_lumaro-remote._tcp",
                                       port, "id=" + id, "name=Peer " + id, "os=4", "proto=1",
                                       "tls=1", "pair=" + pair, "dhello=1", "cap=3", "busy=0"}));
  };
  const auto refusing = publish("refuses-pairing", "0");
  const auto pairing = publish("pairs", "1");
  const Snapshot seen = b.waitFor([](const Snapshot& s) { return s.count("pairs") == 2; }, kLimit);
  ASSERT_EQ(seen.count("pairs"), 2u) << "the control instance must be listed";
  // Both were published together and resolve alike; give the refusing one a few more
  // passes anyway.
  std::this_thread::sleep_for(2s);
  EXPECT_FALSE(b.snapshot().has("refuses-pairing"));
}

TEST_F(AvahiDiscoveryTest, AnInterfaceThatGainsAnAddressIsNoticed) {
  auto& a = node(Device::A, kIdA, "Desk A");
  auto& b = node(Device::B, kIdB, "Desk B");
  a.command("advertise on");
  ASSERT_EQ(b.waitFor([](const Snapshot& s) { return s.count(kIdA) == 2; }, kLimit).count(kIdA),
            2u);

  bed_->shell(Device::B, "ip -6 addr flush dev vethB1");
  Snapshot one = b.waitFor(
      [](const Snapshot& s) { return s.status == "DNS-SD active on 1 interface(s)"; }, kLimit);
  ASSERT_EQ(one.status, "DNS-SD active on 1 interface(s)");

  // Both addresses come back: A's record on this link carries its unique-local address,
  // which B reaches only with the on-link prefix.
  bed_->shell(Device::B, "ip -6 addr add fe80::b1/64 dev vethB1 nodad");
  bed_->shell(Device::B, "ip -6 addr add fd00:0:0:2::b/64 dev vethB1 nodad");
  const Snapshot two = b.waitFor(
      [](const Snapshot& s) { return s.status == "DNS-SD active on 2 interface(s)"; }, kLimit);
  EXPECT_EQ(two.status, "DNS-SD active on 2 interface(s)");
  // Discovery started over on both links, and finds A on the new one too.
  const Snapshot again = b.waitFor(
      [&](const Snapshot& s) { return s.find(key(Device::B, 1, kIdA)) != nullptr; }, kLimit);
  EXPECT_EQ(again.count(kIdA), 2u);
}

TEST_F(AvahiDiscoveryTest, RecoversWhenTheDaemonComesBack) {
  auto& a = node(Device::A, kIdA, "Desk A");
  auto& b = node(Device::B, kIdB, "Desk B");
  a.command("advertise on");
  ASSERT_EQ(b.waitFor([](const Snapshot& s) { return s.count(kIdA) == 2; }, kLimit).count(kIdA),
            2u);

  daemons_->stop(Device::B);
  const Snapshot down = b.waitFor(
      [](const Snapshot& s) { return s.status.starts_with("DNS-SD service unavailable: "); },
      kLimit);
  EXPECT_TRUE(down.status.starts_with("DNS-SD service unavailable: ")) << down.status;
  EXPECT_GT(down.status.size(), std::string("DNS-SD service unavailable: ").size());
  EXPECT_TRUE(down.devices.empty());

  daemons_->start(Device::B);
  const Snapshot back = b.waitFor([](const Snapshot& s) { return s.count(kIdA) == 2; }, kLimit);
  EXPECT_EQ(back.status, "DNS-SD active on 2 interface(s)");
  EXPECT_EQ(back.count(kIdA), 2u);

  // The Host's side too: its daemon restarts and it advertises again by itself.
  daemons_->stop(Device::A);
  daemons_->start(Device::A);
  const Snapshot again = b.waitFor([](const Snapshot& s) { return s.count(kIdA) == 2; }, kLimit);
  EXPECT_EQ(again.count(kIdA), 2u) << "B: " << again.status << "; A: " << a.snapshot().status;
}

TEST_F(AvahiDiscoveryTest, AHostileAdvertiserDoesNotKeepTheRealHostOut) {
  auto& b = node(Device::B, kIdB, "Desk B");
  // 300 names, more than the 128 held per link, all resolving to an address on the
  // link where nothing answers; published before the real Host appears.
  ChildProcess hostile(
      daemons_->inDevice(Device::A, {LUMARO_DISCOVERY_NODE, "hostile", "300", "fe80::dead"}));
  const auto published = hostile.waitForLine("published ", 60s);
  ASSERT_TRUE(published) << hostile.output();
  EXPECT_EQ(*published, "published 300 established 20 failed 0");

  auto& a = node(Device::A, kIdA, "Desk A");
  a.command("advertise on");
  const Snapshot seen = b.waitFor([](const Snapshot& s) { return s.count(kIdA) == 2; }, 90s);
  EXPECT_EQ(seen.count(kIdA), 2u);
  EXPECT_EQ(seen.devices.size(), seen.count(kIdA)) << "no fake name may be listed";
}

// Anyone on the link may publish the Host's instance name while the Host is withdrawn
// (during a session). The Host then registers under Avahi's alternative name, and
// Viewers list it by the id of its TXT record.
TEST_F(AvahiDiscoveryTest, AHostWhoseNameIsTakenRegistersUnderTheAlternativeName) {
  auto& a = node(Device::A, kIdA, "Desk A");
  auto& b = node(Device::B, kIdB, "Desk B");
  ChildProcess squatter(daemons_->inDevice(
      Device::B,
      {"avahi-publish", "-s", "Lumaro-" + kIdA, "_lumaro-remote._tcp", "9", "id=squatter",
       "name=Squatter", "os=4", "proto=1", "tls=1", "pair=1", "dhello=1", "cap=3", "busy=0"}));
  ASSERT_TRUE(squatter.waitForLine("Established under name", kLimit)) << squatter.output();

  a.command("advertise on");
  const Snapshot seen = b.waitFor([](const Snapshot& s) { return s.count(kIdA) == 2; }, kLimit);
  ASSERT_EQ(seen.count(kIdA), 2u) << seen.status;
  for (int link = 0; link < 2; ++link) {
    SCOPED_TRACE(link);
    const Listed* found = seen.find(key(Device::B, link, kIdA + " #2"));
    ASSERT_NE(found, nullptr);
    EXPECT_EQ(found->deviceId, kIdA);
  }
}

}  // namespace
}  // namespace lumaro::remote
