#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "base/steady_time.h"
#include "discovery/device_table.h"
#include "net/peer_endpoint.h"
#include "net/probe_result.h"

namespace lumaro::remote {

// One probe to run now: the caller runs it and hands its result to finish() with id.
struct ProbeLaunch {
  std::uint64_t id = 0;
  ProbeTarget target;
  std::size_t endpointIndex = 0;
};

// Which probes run when: a queue in which names that never failed go ahead of those
// that did (so a flood of names that never answer cannot put itself in front of a Host
// that appears later), at most maxInFlight probes at once and one at a time per
// endpoint, and an endpoint that failed counts as silent for every other name that
// resolved to it for a while (one probe answers for all of them). A name that runs out
// of endpoints has failed. Pure logic with the time passed in (steady clock); it never
// runs a probe itself. Not thread-safe: the discovery worker owns it.
class ProbeScheduler {
 public:
  using TimePoint = base::SteadyTime;

  ProbeScheduler(std::size_t maxInFlight, std::chrono::milliseconds silentBackoff);

  // Queues a probe of endpoint endpointIndex of key, replacing a queued one of key;
  // failedNames are the names that failed before.
  void queue(const std::string& key, std::size_t endpointIndex,
             const std::set<std::string>& failedNames);

  // What start() decided: the probes to run now, in order, and the names that failed
  // because each endpoint left to them is silent.
  struct Started {
    std::vector<ProbeLaunch> launches;
    std::vector<std::string> failed;
  };
  // Takes queued probes while the in-flight bound allows, begins each in the table at
  // now and counts it in flight; probes that must wait for their endpoint stay queued.
  Started start(DeviceTable& table, TimePoint now);

  // Records the result of launch id in the table at now; it no longer counts in flight.
  // True when its name has failed: the probe failed and no endpoint is left to try
  // (a further endpoint is queued instead). A probe of a record that was replaced or
  // forgotten meanwhile says nothing.
  bool finish(std::uint64_t id, const ProbeTarget& target, std::size_t endpointIndex,
              const ProbeResult& result, DeviceTable& table, TimePoint now,
              const std::set<std::string>& failedNames);

  // Forgets the queue, the silent endpoints and which probe is each name's latest.
  // Probes in flight keep counting against the bound until they finish.
  void clear();

  std::size_t inFlight() const { return inFlight_.size(); }

 private:
  struct Queued {
    std::string key;
    std::size_t endpointIndex = 0;
  };
  struct Running {
    std::string key;
    std::string endpoint;
  };

  bool probingKey(const std::string& key) const;
  bool probingEndpoint(const std::string& endpoint) const;

  const std::size_t maxInFlight_;
  const std::chrono::milliseconds silentBackoff_;
  std::deque<Queued> queue_;
  std::map<std::uint64_t, Running> inFlight_;
  std::map<std::string, std::uint64_t> latest_;
  std::uint64_t counter_ = 0;
  std::map<std::string, TimePoint> silentUntil_;
};

}  // namespace lumaro::remote
