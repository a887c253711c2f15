// Discovery latency over the network test bed with a real avahi-daemon per device:
//   HostModeOnToListed   A turns advertising on -> B's published list holds A on both links
//   HostModeOffToGone    A turns advertising off -> A has left B's list
// and, as the reference, the bare daemons: avahi-publish at A -> avahi-browse -r at B
// shows the instance resolved, and the publisher ends -> the browser reports it removed.
// Needs root (network namespaces). Times are wall-clock per iteration (manual time).
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <string>

#include "testing/avahi_testbed.h"
#include "testing/child_process.h"
#include "testing/netns_fixture.h"

namespace {

using namespace lumaro::remote::testing;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using Device = NetnsTestBed::Device;
using Snapshot = DiscoveryNode::Snapshot;

const std::string kIdA = "0a0a0a0a-0000-4000-8000-00000000000a";

struct Bed {
  Bed()
      : daemons(bed),
        a(daemons, Device::A, LUMARO_DISCOVERY_NODE, kIdA, "Desk A"),
        b(daemons, Device::B, LUMARO_DISCOVERY_NODE, "0b0b0b0b-0000-4000-8000-00000000000b",
          "Desk B") {}
  NetnsTestBed bed;
  AvahiDaemons daemons;
  DiscoveryNode a;
  DiscoveryNode b;
};

Bed& bed() {
  static Bed instance;
  return instance;
}

double seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

void BM_HostModeOnToListed(benchmark::State& state) {
  Bed& world = bed();
  for (auto _ : state) {
    world.b.waitFor([](const Snapshot& s) { return !s.has(kIdA); }, 60s);
    const auto start = Clock::now();
    world.a.command("advertise on");
    const Snapshot listed =
        world.b.waitFor([](const Snapshot& s) { return s.count(kIdA) == 2; }, 60s);
    state.SetIterationTime(seconds(Clock::now() - start));
    if (listed.count(kIdA) != 2) state.SkipWithError("A was not listed within 60 s");
    world.a.command("advertise off");
  }
}
BENCHMARK(BM_HostModeOnToListed)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);

void BM_HostModeOffToGone(benchmark::State& state) {
  Bed& world = bed();
  for (auto _ : state) {
    world.a.command("advertise on");
    world.b.waitFor([](const Snapshot& s) { return s.count(kIdA) == 2; }, 60s);
    const auto start = Clock::now();
    world.a.command("advertise off");
    const Snapshot gone = world.b.waitFor([](const Snapshot& s) { return !s.has(kIdA); }, 60s);
    state.SetIterationTime(seconds(Clock::now() - start));
    if (gone.has(kIdA)) state.SkipWithError("A was still listed after 60 s");
  }
}
BENCHMARK(BM_HostModeOffToGone)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);

// The daemons alone: one publisher for all interfaces, one resolving browser.
void BM_ReferenceAvahiPublishToResolved(benchmark::State& state) {
  Bed& world = bed();
  ChildProcess browser(world.daemons.inDevice(
      Device::B, {"stdbuf", "-oL", "avahi-browse", "-r", "-p", "_lumaro-remote._tcp"}));
  int round = 0;
  for (auto _ : state) {
    const std::string name = "reference-" + std::to_string(++round);
    const auto start = Clock::now();
    auto publisher = std::make_unique<ChildProcess>(world.daemons.inDevice(
        Device::A, {"avahi-publish", "-s", name, "_lumaro-remote._tcp", "4000", "id=r"}));
    const bool resolved = browser.waitForLine("=;vethB0;IPv6;" + name + ";", 60s).has_value();
    state.SetIterationTime(seconds(Clock::now() - start));
    if (!resolved) state.SkipWithError("the bare daemons did not resolve within 60 s");
    publisher.reset();
    browser.waitForLine("-;vethB0;IPv6;" + name + ";", 30s);
  }
}
BENCHMARK(BM_ReferenceAvahiPublishToResolved)
    ->UseManualTime()
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  if (::geteuid() != 0) {
    std::fprintf(stderr, "discovery_bench needs root for its network namespaces\n");
    return 1;
  }
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
