/*
 * Drives ProbeScheduler against a real DeviceTable with fixed steady times; no probe ever runs.
 * The table-driven test queues probes, starts them at t0, finishes each with one shared outcome at
 * t0 + 1 s, starts again at t0 + 6 s, and compares launch order and the names reported failed by
 * finish() and by start(). The second test checks that after clear() a probe still running keeps
 * its slot under the bound, yet its late failure changes nothing.
 */
#include "discovery/probe_scheduler.h"

#include <gtest/gtest.h>

#include <utility>

namespace lumaro::remote {
namespace {

using namespace std::chrono_literals;
using TimePoint = ProbeScheduler::TimePoint;
using Keys = std::vector<std::string>;

const TimePoint t0 = TimePoint{} + 1000s;

struct Device {
  std::string key;
  std::vector<std::string> addresses;  // its endpoints, port 4000
};

// Every endpoint gets port 4000 and zero for scope and interface, so devices listing the same
// address share one endpoint text in the scheduler.
DiscoveredDevice candidate(const Device& device) {
  DiscoveredDevice candidate;
  candidate.key = device.key;
  candidate.deviceId = "id-" + device.key;
  candidate.name = "PC " + device.key;
  candidate.txt = {{"id", candidate.deviceId},
                   {"name", candidate.name},
                   {"proto", "1"},
                   {"tls", "1"},
                   {"pair", "1"},
                   {"dhello", "1"}};
  for (const std::string& address : device.addresses) {
    candidate.endpoints.push_back({address, 4000, 0, 0});
  }
  return candidate;
}

// The result repeats the probed endpoint, so it matches the target; only passed and, on failure,
// the error code vary.
ProbeResult resultFor(const PeerEndpoint& endpoint, bool passed) {
  ProbeResult result;
  result.passed = passed;
  result.address = endpoint.address;
  result.port = endpoint.port;
  result.scopeId = endpoint.scopeId;
  result.interfaceIndex = 2;
  result.localAddress = "fe80::a0";
  if (!passed) result.errorCode = 10060;
  return result;
}

// Launches are compared as key#index, so the second endpoint of a reads a#1.
std::string launchText(const ProbeLaunch& launch) {
  return launch.target.key + "#" + std::to_string(launch.endpointIndex);
}

TEST(ProbeSchedulerTest, ChoosesWhichProbesRunAndWhatFollowsTheirResults) {
  // The probes in `queued` are queued in order and started at t0; every probe started
  // then ends with `passes` at t0 + 1 s, and a second start follows at t0 + 6 s. An
  // endpoint that failed stays silent for 10 s; the table probes a record that failed
  // again 5 s after the failure. Probes put off in a start run in a later one.
  struct Case {
    const char* name;
    std::size_t maxInFlight;
    std::vector<Device> devices;
    Keys failedNames;
    std::vector<std::pair<std::string, std::size_t>> queued;
    Keys expectedFirst;  // launches, "key#endpoint"
    bool passes;
    Keys expectedFailedAtFinish;  // finish() said the name failed
    Keys expectedSecond;
    Keys expectedFailedAtSecond;
  };
  // Trace of the silent-endpoint case: a, b and c all start on fd00::1, so only a launches and b
  // and c wait. a fails at t0 + 1 s, silencing fd00::1 until t0 + 11 s, and finish() reports a
  // since it has no second endpoint. At t0 + 6 s b has no endpoint left and is reported failed,
  // while c moves to index 1 for a later start, so nothing launches.
  const Case cases[] = {
      {"names that failed before go behind the others",
       8,
       {{"a", {"fd00::1"}}, {"b", {"fd00::2"}}, {"c", {"fd00::3"}}},
       {"a"},
       {{"a", 0}, {"b", 0}, {"c", 0}},
       {"b#0", "c#0", "a#0"},
       true,
       {},
       {},
       {}},
      {"the in-flight bound holds the rest for later",
       2,
       {{"a", {"fd00::1"}}, {"b", {"fd00::2"}}, {"c", {"fd00::3"}}},
       {},
       {{"a", 0}, {"b", 0}, {"c", 0}},
       {"a#0", "b#0"},
       true,
       {},
       {"c#0"},
       {}},
      {"one probe per endpoint: the second name waits",
       8,
       {{"a", {"fd00::1"}}, {"b", {"fd00::1"}}},
       {},
       {{"a", 0}, {"b", 0}},
       {"a#0"},
       true,
       {},
       {"b#0"},
       {}},
      {"an endpoint that failed is silent for the other names resolved to it",
       8,
       {{"a", {"fd00::1"}}, {"b", {"fd00::1"}}, {"c", {"fd00::1", "fd00::3"}}},
       {},
       {{"a", 0}, {"b", 0}, {"c", 0}},
       {"a#0"},
       false,
       {"a"},
       {},
       {"b"}},
      {"a failed probe moves on to the next endpoint",
       8,
       {{"a", {"fd00::1", "fd00::2"}}},
       {},
       {{"a", 0}},
       {"a#0"},
       false,
       {},
       {"a#1"},
       {}},
      {"a queued probe of the same name is replaced",
       8,
       {{"a", {"fd00::1", "fd00::2"}}},
       {},
       {{"a", 0}, {"a", 1}},
       {"a#1"},
       true,
       {},
       {},
       {}},
      {"names the table does not hold and missing endpoints are dropped",
       8,
       {{"a", {"fd00::1"}}},
       {},
       {{"x", 0}, {"a", 3}},
       {},
       true,
       {},
       {},
       {}},
  };
  // Each case gets a fresh table and scheduler, so no silence, queue entry or in-flight probe
  // carries over.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DeviceTable table("own-id");
    for (const Device& device : c.devices) ASSERT_TRUE(table.upsertDevice(candidate(device)));
    const std::set<std::string> failedNames(c.failedNames.begin(), c.failedNames.end());
    ProbeScheduler scheduler(c.maxInFlight, 10s);
    // Every queue() call sees the same failedNames, so launch order follows only the queued list
    // and that set.
    for (const auto& [key, index] : c.queued) scheduler.queue(key, index, failedNames);

    const ProbeScheduler::Started first = scheduler.start(table, t0);
    Keys launched;
    for (const ProbeLaunch& launch : first.launches) launched.push_back(launchText(launch));
    EXPECT_EQ(launched, c.expectedFirst);
    EXPECT_TRUE(first.failed.empty());
    // Each launch counts in flight until finished.
    EXPECT_EQ(scheduler.inFlight(), first.launches.size());

    Keys failedAtFinish;
    for (const ProbeLaunch& launch : first.launches) {
      if (scheduler.finish(launch.id, launch.target, launch.endpointIndex,
                           resultFor(launch.target.endpoint, c.passes), table, t0 + 1s,
                           failedNames)) {
        failedAtFinish.push_back(launch.target.key);
      }
    }
    EXPECT_EQ(failedAtFinish, c.expectedFailedAtFinish);
    // Each finish() frees its slot, whatever the outcome.
    EXPECT_EQ(scheduler.inFlight(), 0u);

    const ProbeScheduler::Started second = scheduler.start(table, t0 + 6s);
    launched.clear();
    for (const ProbeLaunch& launch : second.launches) launched.push_back(launchText(launch));
    EXPECT_EQ(launched, c.expectedSecond);
    EXPECT_EQ(second.failed, c.expectedFailedAtSecond);
  }
}

TEST(ProbeSchedulerTest, AfterAClearOnlyTheBoundRemembersTheProbesStillRunning) {
  DeviceTable table("own-id");
  ASSERT_TRUE(table.upsertDevice(candidate({"a", {"fd00::1", "fd00::2"}})));
  ASSERT_TRUE(table.upsertDevice(candidate({"b", {"fd00::3"}})));
  // With a bound of 1, a#0 takes the only slot and b stays queued.
  ProbeScheduler scheduler(1, 10s);
  scheduler.queue("a", 0, {});
  scheduler.queue("b", 0, {});
  const ProbeScheduler::Started first = scheduler.start(table, t0);
  ASSERT_EQ(first.launches.size(), 1u);
  // clear() drops the queued b and a's latest id; the table is then refilled with b alone.
  scheduler.clear();
  table.clear();
  ASSERT_TRUE(table.upsertDevice(candidate({"b", {"fd00::3"}})));
  scheduler.queue("b", 0, {});
  // The forgotten probe still holds the only place.
  EXPECT_TRUE(scheduler.start(table, t0).launches.empty());
  const ProbeLaunch& old = first.launches.front();
  // Its failure says nothing: no silence, no next endpoint, no failed name.
  EXPECT_FALSE(scheduler.finish(old.id, old.target, old.endpointIndex,
                                resultFor(old.target.endpoint, false), table, t0 + 1s, {}));
  // Finishing the old probe freed the slot, so the b queued after clear() starts now.
  const ProbeScheduler::Started second = scheduler.start(table, t0 + 1s);
  ASSERT_EQ(second.launches.size(), 1u);
  EXPECT_EQ(launchText(second.launches.front()), "b#0");
}

}  // namespace
}  // namespace lumaro::remote
