// DNS-SD for real: one avahi-daemon per device of the network test bed, each on its own
// system bus, and one discovery node program per device (see avahi_discovery_node.cpp).

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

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

std::string avahiScript() {
  return (std::filesystem::path(NetnsTestBed::scriptPath()).parent_path() / "avahi_testbed.sh")
      .string();
}

std::string sideOf(Device device) { return device == Device::A ? "a" : "b"; }

// The daemons of both devices; stopped (by their recorded pids) whatever happens.
class AvahiDaemons {
 public:
  explicit AvahiDaemons(const NetnsTestBed& bed) : bed_(bed) {
    const std::string ns = bed.namespaceName(Device::A);
    prefix_ = ns.substr(0, ns.size() - 1);
    for (Device device : {Device::A, Device::B}) {
      if (script("up", device) != 0) {
        down();
        throw std::runtime_error("avahi-daemon did not start in " + bed.namespaceName(device));
      }
    }
  }
  ~AvahiDaemons() { down(); }

  void stop(Device device) { ASSERT_EQ(script("stop", device), 0); }
  void start(Device device) { ASSERT_EQ(script("start", device), 0); }

  std::string busAddress(Device device) const {
    return "unix:path=" + std::string(std::getenv("TMPDIR") ? std::getenv("TMPDIR") : "/tmp") +
           "/lumaro-avahi-" + bed_.namespaceName(device) + "/bus.sock";
  }

  // argv that runs a program inside the device with the device's bus.
  std::vector<std::string> inDevice(Device device, std::vector<std::string> program) const {
    std::vector<std::string> argv = {"ip", "netns", "exec", bed_.namespaceName(device), "env",
                                     "DBUS_SYSTEM_BUS_ADDRESS=" + busAddress(device)};
    argv.insert(argv.end(), program.begin(), program.end());
    return argv;
  }

 private:
  int script(const std::string& command, Device device) const {
    const std::string line =
        "bash '" + avahiScript() + "' " + command + " " + prefix_ + " " + sideOf(device);
    const int status = std::system(line.c_str());
    return status != -1 && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  void down() {
    for (Device device : {Device::A, Device::B}) script("down", device);
  }

  const NetnsTestBed& bed_;
  std::string prefix_;
};

struct Listed {
  std::string key, deviceId, name, address;
};

struct Snapshot {
  std::string status;
  std::vector<Listed> devices;
  bool has(const std::string& deviceId) const {
    return std::any_of(devices.begin(), devices.end(),
                       [&](const Listed& d) { return d.deviceId == deviceId; });
  }
  std::size_t count(const std::string& deviceId) const {
    return std::count_if(devices.begin(), devices.end(),
                         [&](const Listed& d) { return d.deviceId == deviceId; });
  }
};

// One device's discovery node program.
class Node {
 public:
  Node(const AvahiDaemons& daemons, Device device, const std::string& id, const std::string& name)
      : child_(daemons.inDevice(device, {LUMARO_DISCOVERY_NODE, "node", id, name})) {
    const auto line = child_.waitForLine("port ", 10s);
    if (!line) throw std::runtime_error("discovery node did not start: " + child_.output());
    port_ = static_cast<std::uint16_t>(std::stoi(line->substr(5)));
  }

  std::uint16_t port() const { return port_; }
  void command(const std::string& line) { ASSERT_TRUE(child_.writeInput(line + "\n")); }

  Snapshot snapshot() {
    const std::string tag = "d" + std::to_string(++dumps_);
    EXPECT_TRUE(child_.writeInput("dump " + tag + "\n"));
    Snapshot snapshot;
    if (!child_.waitForLine(tag + " end", 10s)) {
      ADD_FAILURE() << "no dump from the node: " << child_.output();
      return snapshot;
    }
    std::istringstream lines(child_.output());
    for (std::string line; std::getline(lines, line);) {
      if (line.starts_with(tag + " status ")) snapshot.status = line.substr(tag.size() + 8);
      if (line.starts_with(tag + " device ")) {
        std::istringstream fields(line.substr(tag.size() + 8));
        Listed listed;
        std::getline(fields, listed.key, '\t');
        std::getline(fields, listed.deviceId, '\t');
        std::getline(fields, listed.name, '\t');
        std::getline(fields, listed.address, '\t');
        snapshot.devices.push_back(listed);
      }
    }
    return snapshot;
  }

  // Polls the snapshot until the predicate holds or the limit passes; the last one.
  Snapshot waitFor(const std::function<bool(const Snapshot&)>& predicate,
                   std::chrono::seconds limit) {
    const auto deadline = Clock::now() + limit;
    Snapshot last = snapshot();
    while (!predicate(last) && Clock::now() < deadline) {
      std::this_thread::sleep_for(100ms);
      last = snapshot();
    }
    return last;
  }

 private:
  ChildProcess child_;
  std::uint16_t port_ = 0;
  int dumps_ = 0;
};

class AvahiDiscoveryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!testing::runningAsRoot()) GTEST_SKIP() << "needs root for network namespaces";
    bed_ = std::make_unique<NetnsTestBed>();
    daemons_ = std::make_unique<AvahiDaemons>(*bed_);
  }
  void TearDown() override {
    nodes_.clear();
    daemons_.reset();
    bed_.reset();
  }

  Node& node(Device device, const std::string& id, const std::string& name) {
    nodes_.push_back(std::make_unique<Node>(*daemons_, device, id, name));
    return *nodes_.back();
  }

  std::string key(Device device, int link, const std::string& id) const {
    return "Lumaro-" + id + "%" + std::to_string(bed_->interfaceIndex(device, link));
  }

  std::unique_ptr<NetnsTestBed> bed_;
  std::unique_ptr<AvahiDaemons> daemons_;
  std::vector<std::unique_ptr<Node>> nodes_;
};

// Generous limits: they catch a device that never shows up, not a slow one.
constexpr auto kLimit = 30s;

TEST_F(AvahiDiscoveryTest, AHostIsListedOncePerLinkAndWithdrawnWhenItStopsAdvertising) {
  Node& a = node(Device::A, kIdA, "Desk A");
  Node& b = node(Device::B, kIdB, "Desk B");
  a.command("advertise on");

  const Snapshot listed = b.waitFor([](const Snapshot& s) { return s.count(kIdA) == 2; }, kLimit);
  EXPECT_EQ(listed.status, "DNS-SD active on 2 interface(s)");
  ASSERT_EQ(listed.count(kIdA), 2u) << listed.status;
  for (int link = 0; link < 2; ++link) {
    SCOPED_TRACE(link);
    const auto found = std::find_if(listed.devices.begin(), listed.devices.end(),
                                    [&](const Listed& d) { return d.key == key(Device::B, link, kIdA); });
    ASSERT_NE(found, listed.devices.end());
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
  const Snapshot gone = b.waitFor([](const Snapshot& s) { return !s.has(kIdA); }, kLimit);
  EXPECT_FALSE(gone.has(kIdA)) << "still listed after the advertisement was withdrawn";
  EXPECT_FALSE(a.snapshot().has(kIdA));

  a.command("advertise on");
  EXPECT_EQ(b.waitFor([](const Snapshot& s) { return s.count(kIdA) == 2; }, kLimit).count(kIdA),
            2u);
}

TEST_F(AvahiDiscoveryTest, APeerThatRefusesPairingIsNeverListed) {
  // Both instances point at a port that answers probes; only the pair value differs.
  Node& a = node(Device::A, kIdA, "Desk A");
  Node& b = node(Device::B, kIdB, "Desk B");
  const std::string port = std::to_string(a.port());
  auto publish = [&](const std::string& id, const std::string& pair) {
    return std::make_unique<ChildProcess>(daemons_->inDevice(
        Device::A, {"avahi-publish", "-s", "Lumaro-" + id, "_lumaro-remote._tcp", port, "id=" + id,
                    "name=Peer " + id, "os=4", "proto=1", "tls=1", "pair=" + pair, "dhello=1",
                    "cap=3", "busy=0"}));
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
  Node& a = node(Device::A, kIdA, "Desk A");
  Node& b = node(Device::B, kIdB, "Desk B");
  a.command("advertise on");
  ASSERT_EQ(b.waitFor([](const Snapshot& s) { return s.count(kIdA) == 2; }, kLimit).count(kIdA),
            2u);

  bed_->shell(Device::B, "ip -6 addr flush dev vethB1");
  Snapshot one =
      b.waitFor([](const Snapshot& s) { return s.status == "DNS-SD active on 1 interface(s)"; },
                kLimit);
  ASSERT_EQ(one.status, "DNS-SD active on 1 interface(s)");

  // Both addresses come back: A's record on this link carries its unique-local address,
  // which B reaches only with the on-link prefix.
  bed_->shell(Device::B, "ip -6 addr add fe80::b1/64 dev vethB1 nodad");
  bed_->shell(Device::B, "ip -6 addr add fd00:0:0:2::b/64 dev vethB1 nodad");
  const Snapshot two =
      b.waitFor([](const Snapshot& s) { return s.status == "DNS-SD active on 2 interface(s)"; },
                kLimit);
  EXPECT_EQ(two.status, "DNS-SD active on 2 interface(s)");
  // Discovery started over on both links, and finds A on the new one too.
  const Snapshot again = b.waitFor(
      [&](const Snapshot& s) {
        return std::any_of(s.devices.begin(), s.devices.end(),
                           [&](const Listed& d) { return d.key == key(Device::B, 1, kIdA); });
      },
      kLimit);
  EXPECT_EQ(again.count(kIdA), 2u);
}

TEST_F(AvahiDiscoveryTest, RecoversWhenTheDaemonComesBack) {
  Node& a = node(Device::A, kIdA, "Desk A");
  Node& b = node(Device::B, kIdB, "Desk B");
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
  EXPECT_TRUE(b.waitFor([](const Snapshot& s) { return s.count(kIdA) == 2; }, kLimit).count(kIdA) ==
              2u);
}

TEST_F(AvahiDiscoveryTest, AHostileAdvertiserDoesNotKeepTheRealHostOut) {
  Node& b = node(Device::B, kIdB, "Desk B");
  // 300 names, more than the 128 held per link, all resolving to an address on the
  // link where nothing answers; published before the real Host appears.
  ChildProcess hostile(daemons_->inDevice(Device::A, {LUMARO_DISCOVERY_NODE, "hostile", "300",
                                                      "fe80::dead"}));
  const auto published = hostile.waitForLine("published ", 60s);
  ASSERT_TRUE(published) << hostile.output();
  EXPECT_EQ(*published, "published 300 established 20 failed 0");

  Node& a = node(Device::A, kIdA, "Desk A");
  a.command("advertise on");
  const Snapshot seen = b.waitFor([](const Snapshot& s) { return s.count(kIdA) == 2; }, 90s);
  EXPECT_EQ(seen.count(kIdA), 2u);
  EXPECT_EQ(seen.devices.size(), seen.count(kIdA)) << "no fake name may be listed";
}

}  // namespace
}  // namespace lumaro::remote
