/*
 * Tests the Discovery worker against an in-memory DNS-SD service. FakeWorld holds all fake state
 * under one mutex; FakeService and FakeAgent read and change it when the worker calls them, and
 * fakeProbe decides reachability from the address prefix. Each test fills the world, calls start()
 * with shortened timings, feeds names through announce and goodbye, and then waits with eventually
 * until devices() or status() shows the expected state. Resetting the Discovery stops its worker,
 * and the last two tests depend on that.
 */
#include "discovery/discovery.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <map>
#include <mutex>
#include <thread>

#include "base/stop_aware_sleep.h"
#include "testing/eventually.h"

namespace lumaro::remote {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using testing::eventually;

// What the fake DNS-SD service knows and did, shared with the test.
struct FakeWorld {
  std::mutex mutex;
  std::optional<std::string> error;  // the service is unreachable while set
  // Returned as the connection value of every connect() call.
  std::uint64_t connection = 1;
  // Answers by instance name; a name without one never answers.
  std::map<std::string, ResolvedInstance> answers;
  // Holds the BrowsedNames the worker passed to createAgent for each interface; announce and
  // goodbye change these sets, and the fixture's browsing(index) checks whether an agent exists
  // yet.
  std::map<std::uint32_t, std::shared_ptr<BrowsedNames>> browsing;  // by interface
  std::map<std::uint32_t, std::vector<std::pair<std::string, std::string>>> registered;
  std::map<std::uint32_t, std::uint16_t> registeredPort;
  std::map<std::string, int> resolveCount;
  int browseRestarts = 0;
  int agentsCreated = 0;
  std::vector<InterfaceEntry> interfaces;

  // Copies the shared set under the lock and changes it after the lock is released, so the world
  // mutex is not held during add. at() throws when no agent exists for the index, which is why the
  // tests wait for browsing(index) first.
  void announce(std::uint32_t index, const std::string& name) {
    std::shared_ptr<BrowsedNames> names;
    {
      const std::lock_guard lock(mutex);
      names = browsing.at(index);
    }
    names->add(name);
  }
  void goodbye(std::uint32_t index, const std::string& name) {
    std::shared_ptr<BrowsedNames> names;
    {
      const std::lock_guard lock(mutex);
      names = browsing.at(index);
    }
    names->remove(name);
  }
};

class FakeResolve final : public DnsSdResolve {
 public:
  explicit FakeResolve(std::optional<ResolvedInstance> answer) : answer_(std::move(answer)) {}
  // An empty outer optional means no answer yet. This fake never returns an empty inner value.
  std::optional<std::optional<ResolvedInstance>> result() override {
    if (!answer_) return std::nullopt;  // never answers
    return std::optional<ResolvedInstance>(*answer_);
  }

 private:
  std::optional<ResolvedInstance> answer_;
};

class FakeAgent final : public DnsSdAgent {
 public:
  FakeAgent(std::shared_ptr<FakeWorld> world, std::uint32_t index)
      : world_(std::move(world)), index_(index) {}
  // Destroying an agent, on an interface change or at shutdown, also erases its registration.
  ~FakeAgent() override { withdraw(); }
  void ensureRegistered(const std::string& instance, std::uint16_t port,
                        const std::vector<std::pair<std::string, std::string>>& txt) override {
    const std::lock_guard lock(world_->mutex);
    // The worker must register instanceName("own-id"), which is "Lumaro-" plus the identifier.
    EXPECT_EQ(instance, "Lumaro-own-id");
    world_->registered[index_] = txt;
    world_->registeredPort[index_] = port;
  }
  void withdraw() override {
    const std::lock_guard lock(world_->mutex);
    world_->registered.erase(index_);
  }
  bool registered() const override {
    const std::lock_guard lock(world_->mutex);
    return world_->registered.contains(index_);
  }
  void restartBrowse() override {
    const std::lock_guard lock(world_->mutex);
    ++world_->browseRestarts;
  }
  std::unique_ptr<DnsSdResolve> resolve(const std::string& instance) override {
    const std::lock_guard lock(world_->mutex);
    // Counts every request, including those for names that never answer, so tests can observe
    // retries.
    ++world_->resolveCount[instance];
    const auto answer = world_->answers.find(instance);
    // The answer is copied when the resolve is created. Adding an answer later therefore only
    // affects the next resolve call, and an unknown name stays pending forever.
    if (answer == world_->answers.end()) return std::make_unique<FakeResolve>(std::nullopt);
    return std::make_unique<FakeResolve>(answer->second);
  }

 private:
  std::shared_ptr<FakeWorld> world_;
  std::uint32_t index_;
};

class FakeService final : public DnsSdService {
 public:
  explicit FakeService(std::shared_ptr<FakeWorld> world) : world_(std::move(world)) {}
  State connect() override {
    const std::lock_guard lock(world_->mutex);
    return State{world_->error, world_->connection};
  }
  std::unique_ptr<DnsSdAgent> createAgent(const InterfaceEntry& entry,
                                          std::shared_ptr<BrowsedNames> names) override {
    const std::lock_guard lock(world_->mutex);
    ++world_->agentsCreated;
    // Replaces any earlier set for the same index, so after a rebuild this holds the newest
    // agent's names.
    world_->browsing[entry.interfaceIndex] = std::move(names);
    return std::make_unique<FakeAgent>(world_, entry.interfaceIndex);
  }

 private:
  std::shared_ptr<FakeWorld> world_;
};

// Builds a complete, pairable answer on port 4000. Extra strings go first, and parseTxt keeps the
// first occurrence of a key, so passing {"pair=0"} overrides the later "pair=1".
ResolvedInstance peer(const std::string& id, const std::string& address,
                      std::vector<std::string> extra = {}) {
  ResolvedInstance r;
  r.txt = {"id=" + id, "name=Desk " + id, "proto=1", "tls=1", "pair=1", "dhello=1"};
  r.txt.insert(r.txt.begin(), extra.begin(), extra.end());  // first occurrence wins
  r.address = Ipv6Address::parse(address);
  r.port = 4000;
  return r;
}

// Dereferences the parse result, so the address text must be a valid IPv6 address.
InterfaceEntry link(std::uint32_t index, const char* address) {
  return InterfaceEntry{index, *Ipv6Address::parse(address), "own.local"};
}

// Probes: addresses starting "fd00:1::" pass at once, "fd00:dead::" fail after 100 ms,
// "fd00:bad::" hang for 2 s (the real probe's 11 s bound, scaled down like the other
// timings) or until stopped; everything else is refused at once.
ProbeResult fakeProbe(const PeerEndpoint& endpoint, std::stop_token stop) {
  ProbeResult result;
  result.address = endpoint.address;
  result.port = endpoint.port;
  result.scopeId = endpoint.scopeId;
  result.interfaceIndex = endpoint.interfaceIndex;
  if (endpoint.address.starts_with("fd00:1::")) {
    result.passed = true;
    result.localAddress = "fd00:1::1";
    return result;
  }
  if (endpoint.address.starts_with("fd00:dead::")) {
    base::sleepFor(100ms, stop);
  } else if (endpoint.address.starts_with("fd00:bad::")) {
    base::sleepFor(2s, stop);
  }
  // Every endpoint that does not pass reports the same error code once its delay ends. The stop
  // token cuts the delay short, so destruction does not wait for it.
  result.errorCode = 10060;
  return result;
}

class DiscoveryTest : public ::testing::Test {
 protected:
  // The shortened options drive the timing tests: for example, a 300 ms resolve timeout and a 1000
  // ms resolve interval.
  void start(std::vector<InterfaceEntry> interfaces) {
    world->interfaces = std::move(interfaces);
    DiscoveryPlatform platform;
    platform.service = std::make_unique<FakeService>(world);
    platform.scan = [w = world] {
      const std::lock_guard lock(w->mutex);
      return w->interfaces;
    };
    platform.probe = fakeProbe;
    DiscoveryOptions options;
    options.scanInterval = 200ms;
    options.passWait = 20ms;
    options.resolveTimeout = 300ms;
    options.resolveInterval = 1000ms;
    options.silentEndpointBackoff = 500ms;
    // With the identifier "own-id", the own instance is "Lumaro-own-id", which FakeAgent expects
    // and the self-filter test announces.
    discovery = std::make_unique<Discovery>("own-id", "Own PC", 4242, std::move(platform), options);
  }

  // Keys come from deviceKey, for example "Lumaro-peer%3" for instance "Lumaro-peer" on interface
  // 3.
  bool listed(const std::string& key) {
    const auto devices = discovery->devices();
    return std::any_of(devices.begin(), devices.end(),
                       [&](const ReachableDevice& d) { return d.device.key == key; });
  }

  bool browsing(std::uint32_t index) {
    const std::lock_guard lock(world->mutex);
    return world->browsing.contains(index);
  }

  std::shared_ptr<FakeWorld> world = std::make_shared<FakeWorld>();
  std::unique_ptr<Discovery> discovery;
};

// The error is set before start, so the first status seen is the unavailable text. After it
// clears, the empty interface list yields the no-interface text, and two interfaces yield the
// count.
TEST_F(DiscoveryTest, StatusTextsFollowTheInterfacesAndTheService) {
  {
    const std::lock_guard lock(world->mutex);
    world->error = "Daemon not running";
  }
  start({});
  EXPECT_TRUE(eventually(
      [&] { return discovery->status() == "DNS-SD service unavailable: Daemon not running"; }));
  {
    const std::lock_guard lock(world->mutex);
    world->error.reset();
  }
  EXPECT_TRUE(
      eventually([&] { return discovery->status() == "No active IPv6 network interface"; }));
  {
    const std::lock_guard lock(world->mutex);
    world->interfaces = {link(3, "fe80::a0"), link(4, "fe80::a1")};
  }
  EXPECT_TRUE(eventually([&] { return discovery->status() == "DNS-SD active on 2 interface(s)"; }));
}

TEST_F(DiscoveryTest, AdvertisesOnEveryInterfaceOnlyWhileAdvertisingIsOn) {
  start({link(3, "fe80::a0"), link(4, "fe80::a1")});
  // Waits until both agents exist before advertising is turned on, so registration happens on
  // agents already in place.
  ASSERT_TRUE(eventually([&] { return browsing(3) && browsing(4); }));
  discovery->setAdvertising(true);
  ASSERT_TRUE(eventually([&] {
    const std::lock_guard lock(world->mutex);
    return world->registered.size() == 2;
  }));
  {
    const std::lock_guard lock(world->mutex);
    EXPECT_EQ(world->registered[3], advertisedTxt("own-id", "Own PC"));
    EXPECT_EQ(world->registeredPort[4], 4242);
  }
  discovery->setAdvertising(false);
  EXPECT_TRUE(eventually([&] {
    const std::lock_guard lock(world->mutex);
    return world->registered.empty();
  }));
}

TEST_F(DiscoveryTest, ListsProbedPeersButNeitherItselfNorUnpairablePeers) {
  {
    const std::lock_guard lock(world->mutex);
    world->answers["Lumaro-peer"] = peer("peer", "fd00:1::b");
    // This answer carries this device's own identifier, and "pair=0" marks the next one
    // unpairable; neither may be listed.
    world->answers["Lumaro-own-id"] = peer("own-id", "fd00:1::a");
    world->answers["Lumaro-nopair"] = peer("nopair", "fd00:1::c", {"pair=0"});
  }
  start({link(3, "fe80::a0")});
  ASSERT_TRUE(eventually([&] { return browsing(3); }));
  for (const char* name : {"Lumaro-own-id", "Lumaro-nopair", "Lumaro-peer"}) {
    world->announce(3, name);
  }
  ASSERT_TRUE(eventually([&] { return listed("Lumaro-peer%3"); }));
  const auto devices = discovery->devices();
  ASSERT_EQ(devices.size(), 1u);
  EXPECT_EQ(devices[0].device.deviceId, "peer");
  EXPECT_EQ(devices[0].device.name, "Desk peer");
  EXPECT_EQ(devices[0].probe.address, "fd00:1::b");
  // The other two were resolved (so they had their chance) and stay out.
  {
    const std::lock_guard lock(world->mutex);
    EXPECT_GE(world->resolveCount["Lumaro-own-id"], 1);
    EXPECT_GE(world->resolveCount["Lumaro-nopair"], 1);
  }

  // Removing the name from the browse set must drop its device from the published list.
  world->goodbye(3, "Lumaro-peer");
  EXPECT_TRUE(eventually([&] { return discovery->devices().empty(); }));
}

TEST_F(DiscoveryTest, ReResolvesEveryIntervalAndRetriesANameThatDidNotAnswer) {
  start({link(3, "fe80::a0")});
  ASSERT_TRUE(eventually([&] { return browsing(3); }));
  world->announce(3, "Lumaro-late");
  const auto resolves = [&] {
    const std::lock_guard lock(world->mutex);
    return world->resolveCount["Lumaro-late"];
  };
  ASSERT_TRUE(eventually([&] { return resolves() == 1; }));
  // Unanswered: the 300 ms limit cancels it; nothing is listed, and the next try waits
  // for the resolve interval.
  std::this_thread::sleep_for(600ms);
  EXPECT_EQ(resolves(), 1);
  EXPECT_TRUE(discovery->devices().empty());
  {
    const std::lock_guard lock(world->mutex);
    world->answers["Lumaro-late"] = peer("late", "fd00:1::d");
  }
  EXPECT_TRUE(eventually([&] { return listed("Lumaro-late%3"); }));
  // The device is listed only after the second resolve, which is the first one that got an answer.
  EXPECT_EQ(resolves(), 2);
}

TEST_F(DiscoveryTest, RefreshRestartsBrowsingAndInterfaceChangesStartOver) {
  {
    const std::lock_guard lock(world->mutex);
    world->answers["Lumaro-peer"] = peer("peer", "fd00:1::b");
  }
  start({link(3, "fe80::a0")});
  ASSERT_TRUE(eventually([&] { return browsing(3); }));
  world->announce(3, "Lumaro-peer");
  ASSERT_TRUE(eventually([&] { return listed("Lumaro-peer%3"); }));

  discovery->requestRefresh();
  ASSERT_TRUE(eventually([&] {
    const std::lock_guard lock(world->mutex);
    // A refresh restarts browsing once and forgets the resolve time, so the already known name is
    // resolved a second time.
    return world->browseRestarts == 1 && world->resolveCount["Lumaro-peer"] == 2;
  }));
  EXPECT_TRUE(eventually([&] { return listed("Lumaro-peer%3"); }));

  // An address added to the interface changes the signature: new agents, empty table.
  {
    const std::lock_guard lock(world->mutex);
    // Replacing the interface's address makes the worker create a new agent, giving two agents
    // created in total, and empties the device table.
    world->interfaces = {link(3, "fd00:0:0:1::a")};
  }
  ASSERT_TRUE(eventually([&] {
    const std::lock_guard lock(world->mutex);
    return world->agentsCreated == 2;
  }));
  EXPECT_TRUE(eventually([&] { return discovery->devices().empty(); }));
}

// Hundreds of names whose probes fail slowly or hang must neither delay the real Host's
// probe behind theirs nor keep its name out of the 128 held names; nor must more names
// than the browse keeps (128 held and 1024 waiting) that resolve to nothing usable.
TEST_F(DiscoveryTest, AFloodOfSilentOrHangingNamesDoesNotKeepTheRealHostOut) {
  struct Case {
    const char* name;
    int count;
    // An empty prefix still uses the "fd00:dead::1" address, but the leading "id=" string is
    // erased below, so candidateFrom rejects the answer.
    std::string addressPrefix;  // empty: the record has no identifier
    bool distinctAddresses;
  } const cases[] = {
      {"one silent address", 300, "fd00:dead::", false},
      {"hanging probes at distinct addresses", 300, "fd00:bad::", true},
      {"more names than are kept, resolving to nothing", 1500, "", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case gets a fresh world, and start() hands it to a new Discovery. The previous
    // Discovery is reset at the end of the loop, so its worker never sees the new world.
    world = std::make_shared<FakeWorld>();
    {
      const std::lock_guard lock(world->mutex);
      for (int i = 0; i < c.count; ++i) {
        const std::string id = "fake" + std::to_string(i);
        ResolvedInstance answer =
            peer(id, (c.addressPrefix.empty() ? "fd00:dead::" : c.addressPrefix) +
                         (c.distinctAddresses ? std::to_string(i + 1) : "1"));
        if (c.addressPrefix.empty()) answer.txt.erase(answer.txt.begin());  // no id
        world->answers["Lumaro-" + id] = answer;
      }
      world->answers["Lumaro-real"] = peer("real", "fd00:1::b");
    }
    start({link(3, "fe80::a0")});
    ASSERT_TRUE(eventually([&] { return browsing(3); }));
    for (int i = 0; i < c.count; ++i) world->announce(3, "Lumaro-fake" + std::to_string(i));
    world->announce(3, "Lumaro-real");  // arrives last, while 128 names are held
    // Allows 20 s, far more than the shortened timings need, while the flood is worked off.
    EXPECT_TRUE(eventually([&] { return listed("Lumaro-real%3"); }, 20s));
    discovery.reset();
  }
}

TEST_F(DiscoveryTest, StopsPromptlyWhileProbesHang) {
  {
    const std::lock_guard lock(world->mutex);
    world->answers["Lumaro-hang"] = peer("hang", "fd00:bad::1");
  }
  start({link(3, "fe80::a0")});
  ASSERT_TRUE(eventually([&] { return browsing(3); }));
  world->announce(3, "Lumaro-hang");
  // The probe of "fd00:bad::1" sleeps for 2 s unless stopped. Destruction must finish within 1.5
  // s, so the stop token has to end the probe early.
  std::this_thread::sleep_for(300ms);  // the probe is under way and would take 2 s
  const auto before = Clock::now();
  discovery.reset();
  EXPECT_LT(Clock::now() - before, 1500ms) << "a hanging probe must not hold up destruction";
}

}  // namespace
}  // namespace lumaro::remote
