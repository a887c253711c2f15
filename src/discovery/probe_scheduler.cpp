/*
 * Carries out the probe policy the header describes: queue() orders pending probes, start() turns
 * as many as the bound allows into launches through the table's beginProbe, and finish() hands
 * results to completeProbe and then either queues the next endpoint or reports the name failed.
 * Endpoints are compared as text built from all four endpoint fields, so two names resolving to
 * the same socket share one in-flight slot and one silence. latest_ ties each name to its newest
 * launch id, so a result from a launch made before clear() changes nothing.
 */
#include "discovery/probe_scheduler.h"

#include <algorithm>
#include <utility>

namespace lumaro::remote {
namespace {

// Endpoints that differ in any field count as different; address fd00::1, port 4000, scope 0,
// interface 0 gives "fd00::1%0/4000@0".
std::string endpointText(const PeerEndpoint& endpoint) {
  return endpoint.address + "%" + std::to_string(endpoint.scopeId) + "/" +
         std::to_string(endpoint.port) + "@" + std::to_string(endpoint.interfaceIndex);
}

}  // namespace

ProbeScheduler::ProbeScheduler(std::size_t maxInFlight, std::chrono::milliseconds silentBackoff)
    : maxInFlight_(maxInFlight), silentBackoff_(silentBackoff) {}

void ProbeScheduler::queue(const std::string& key, std::size_t endpointIndex,
                           const std::set<std::string>& failedNames) {
  // Dropping any earlier entry for key first keeps at most one queued probe per name, the latest
  // index winning.
  std::erase_if(queue_, [&](const Queued& queued) { return queued.key == key; });
  if (failedNames.contains(key)) {
    queue_.push_back(Queued{key, endpointIndex});
    return;
  }
  // Inserting before the first failed name puts a name that never failed after earlier healthy
  // ones but ahead of every failed one; a failed name always goes to the back.
  const auto firstFailed = std::find_if(queue_.begin(), queue_.end(), [&](const Queued& queued) {
    return failedNames.contains(queued.key);
  });
  queue_.insert(firstFailed, Queued{key, endpointIndex});
}

ProbeScheduler::Started ProbeScheduler::start(DeviceTable& table, TimePoint now) {
  Started started;
  // Expired silences go first, so an endpoint whose backoff ends exactly at now can be probed in
  // this pass.
  std::erase_if(silentUntil_, [&](const auto& entry) { return entry.second <= now; });
  // Probes put off are held aside and appended after the loop, so this pass never takes them again
  // and cannot spin on them.
  std::deque<Queued> deferred;
  while (!queue_.empty() && inFlight_.size() < maxInFlight_) {
    Queued next = std::move(queue_.front());
    queue_.pop_front();
    const DiscoveredDevice* device = table.find(next.key);
    // A name already in flight, gone from the table or pointing past its endpoints is dropped
    // here, not deferred.
    if (!device || probingKey(next.key) || next.endpointIndex >= device->endpoints.size()) {
      continue;
    }
    const std::string endpoint = endpointText(device->endpoints[next.endpointIndex]);
    if (silentUntil_.contains(endpoint)) {
      // A silent endpoint passes the name on to its next endpoint; with none left the name is
      // reported failed without any probe.
      if (next.endpointIndex + 1 < device->endpoints.size()) {
        deferred.push_back(Queued{next.key, next.endpointIndex + 1});
      } else {
        started.failed.push_back(next.key);
      }
      continue;
    }
    if (probingEndpoint(endpoint)) {
      deferred.push_back(std::move(next));
      continue;
    }
    auto target = table.beginProbe(next.key, next.endpointIndex, now);
    // When the table refuses the probe the entry is dropped.
    if (!target) continue;
    // Pre-increment makes ids start at 1, each launch getting a new one.
    const std::uint64_t id = ++counter_;
    latest_[next.key] = id;
    inFlight_.emplace(id, Running{next.key, endpoint});
    started.launches.push_back(ProbeLaunch{id, std::move(*target), next.endpointIndex});
  }
  for (Queued& probe : deferred) queue_.push_back(std::move(probe));
  return started;
}

bool ProbeScheduler::finish(std::uint64_t id, const ProbeTarget& target, std::size_t endpointIndex,
                            const ProbeResult& result, DeviceTable& table, TimePoint now,
                            const std::set<std::string>& failedNames) {
  // Erased before anything else, so the slot stops counting against the bound even when the result
  // is ignored below.
  inFlight_.erase(id);
  if (table.completeProbe(target, result, now)) return false;
  const auto latest = latest_.find(target.key);
  // A launch that is not the name's latest, such as one made before clear(), leaves no silence and
  // queues nothing.
  if (latest == latest_.end() || latest->second != id) return false;
  // Keyed by endpoint text, so every other name resolved to the same endpoint is treated as silent
  // by start() until the backoff ends.
  silentUntil_[endpointText(target.endpoint)] = now + silentBackoff_;
  const DiscoveredDevice* device = table.find(target.key);
  if (device && endpointIndex + 1 < device->endpoints.size()) {
    queue(target.key, endpointIndex + 1, failedNames);
    return false;
  }
  return true;
}

// inFlight_ and counter_ are kept: running probes still occupy the bound, and later ids never
// reuse earlier ones.
void ProbeScheduler::clear() {
  queue_.clear();
  silentUntil_.clear();
  latest_.clear();
}

bool ProbeScheduler::probingKey(const std::string& key) const {
  return std::any_of(inFlight_.begin(), inFlight_.end(),
                     [&](const auto& entry) { return entry.second.key == key; });
}

bool ProbeScheduler::probingEndpoint(const std::string& endpoint) const {
  return std::any_of(inFlight_.begin(), inFlight_.end(),
                     [&](const auto& entry) { return entry.second.endpoint == endpoint; });
}

}  // namespace lumaro::remote
