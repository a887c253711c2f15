#include "discovery/discovery.h"

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <exception>
#include <map>
#include <optional>
#include <set>
#include <utility>

#include "discovery/device_table.h"
#include "discovery/dnssd_records.h"
#include "net/probe.h"

namespace lumaro::remote {

using Clock = std::chrono::steady_clock;

// Sorting weight that puts a name that failed before behind every other due name.
constexpr auto kFailedPenalty = std::chrono::hours(24 * 365);
constexpr std::size_t kMaxFailedRemembered = 4096;

// The worker's own state: agents, device table, resolve times, resolutions and probes in
// flight. Lives on the worker thread only.
class Discovery::Worker {
 public:
  Worker(Discovery& owner, std::stop_token stop)
      : owner_(owner), stop_(std::move(stop)), table_(owner.deviceId_) {}

  ~Worker() {
    // Probes react to the stop within 100 ms; their threads are joined here.
    dropAgents();
    probing_.clear();
  }

  // Between passes: ten waits, each cut short when a name came or went, a resolution
  // answered or a probe ended, so each step of finding a device costs one short wait
  // instead of a whole one.
  void run() {
    while (!stop_.stop_requested()) {
      pass();
      for (int i = 0; i < 10 && !stop_.stop_requested() && !workArrived(); ++i) {
        sleep(owner_.options_.passWait / 10);
      }
    }
  }

 private:
  struct Agent {
    InterfaceEntry entry;
    std::shared_ptr<BrowsedNames> names;
    std::unique_ptr<DnsSdAgent> platform;
  };
  struct NameOf {
    std::size_t agent = 0;
    std::string instance;
  };
  struct PendingResolve {
    std::unique_ptr<DnsSdResolve> resolve;
    Clock::time_point deadline;
  };
  struct QueuedProbe {
    std::string key;
    std::size_t endpointIndex = 0;
  };
  struct ProbeOutcome {
    std::uint64_t id = 0;
    ProbeTarget target;
    std::size_t endpointIndex = 0;
    ProbeResult result;
  };
  struct ProbeInFlight {
    std::string key;
    std::string endpoint;
    std::jthread thread;  // stops (the probe ends within 100 ms) and joins when dropped
  };
  struct ProbeMailbox {
    std::mutex mutex;
    std::vector<ProbeOutcome> outcomes;
  };

  static std::string endpointText(const PeerEndpoint& endpoint) {
    return endpoint.address + "%" + std::to_string(endpoint.scopeId) + "/" +
           std::to_string(endpoint.port) + "@" + std::to_string(endpoint.interfaceIndex);
  }

  bool workArrived() {
    bool arrived = false;
    for (Agent& agent : agents_) arrived = agent.names->takeChanged() || arrived;
    {
      const std::lock_guard lock(mailbox_->mutex);
      arrived = arrived || !mailbox_->outcomes.empty();
    }
    for (auto& [key, pending] : resolving_) {
      if (arrived) break;
      arrived = pending.resolve->result().has_value();
    }
    return arrived;
  }

  void sleep(std::chrono::milliseconds duration) {
    std::mutex mutex;
    std::condition_variable_any wake;
    std::unique_lock lock(mutex);
    wake.wait_for(lock, stop_, duration, [] { return false; });
  }

  void pass() {
    const DnsSdService::State state = owner_.platform_.service->connect();
    if (state.error) {
      // The daemon is gone: every agent died with the connection; the next pass retries.
      dropAgents();
      signature_.reset();
      owner_.publish({}, "DNS-SD service unavailable: " + *state.error);
      return;
    }
    if (state.connection != connection_) {
      dropAgents();
      signature_.reset();
      connection_ = state.connection;
    }

    const Clock::time_point now = Clock::now();
    if (!signature_ || now - lastScan_ >= owner_.options_.scanInterval) {
      lastScan_ = now;
      std::vector<InterfaceEntry> entries = owner_.platform_.scan();
      std::string signature = scanSignature(entries);
      if (signature != signature_) {
        dropAgents();
        for (const InterfaceEntry& entry : entries) {
          auto names = std::make_shared<BrowsedNames>();
          auto platform = owner_.platform_.service->createAgent(entry, names);
          agents_.push_back(Agent{entry, std::move(names), std::move(platform)});
        }
        signature_ = std::move(signature);
      }
    }

    if (owner_.refreshRequested_.exchange(false)) {
      for (Agent& agent : agents_) {
        if (agent.platform) agent.platform->restartBrowse();
      }
      forgetDevices();
    }

    const bool advertising = owner_.advertising_.load();
    std::set<std::string> seen;
    std::vector<std::pair<Clock::time_point, std::string>> due;
    for (std::size_t index = 0; index < agents_.size(); ++index) {
      if (stop_.stop_requested()) return;
      Agent& agent = agents_[index];
      if (agent.platform) {
        if (advertising) {
          agent.platform->ensureRegistered(instanceName(owner_.deviceId_), owner_.port_,
                                           advertisedTxt(owner_.deviceId_, owner_.name_));
        } else if (agent.platform->registered()) {
          agent.platform->withdraw();
        }
      }
      for (const std::string& instance : agent.names->held()) {
        const std::string key = deviceKey(instance, agent.entry.interfaceIndex);
        seen.insert(key);
        nameOf_[key] = NameOf{index, instance};
        const auto next = nextResolve_.find(key);
        if (next != nextResolve_.end() && next->second > now) continue;
        if (resolving_.contains(key)) continue;
        due.emplace_back(next == nextResolve_.end() ? Clock::time_point{} : next->second, key);
        if (failedBefore_.contains(key)) due.back().first += kFailedPenalty;
      }
    }

    // Keys no longer browsed leave the table; a resolution of them is cancelled.
    for (auto it = nextResolve_.begin(); it != nextResolve_.end();) {
      if (seen.contains(it->first)) {
        ++it;
        continue;
      }
      table_.removeDevice(it->first);
      resolving_.erase(it->first);
      nameOf_.erase(it->first);
      it = nextResolve_.erase(it);
    }

    startResolves(std::move(due), now);
    harvestResolves();
    harvestProbes();
    startProbes();

    std::string status =
        agents_.empty() ? "No active IPv6 network interface"
                        : "DNS-SD active on " + std::to_string(agents_.size()) + " interface(s)";
    owner_.publish(table_.reachableDevices(Clock::now()), std::move(status));
  }

  // The oldest due names first (never resolved ones before all others, names that
  // failed before after them), as many as the in-flight bound allows; the rest stay due
  // for the next pass.
  void startResolves(std::vector<std::pair<Clock::time_point, std::string>> due,
                     Clock::time_point now) {
    std::stable_sort(due.begin(), due.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    for (auto& [dueAt, key] : due) {
      if (stop_.stop_requested() || resolving_.size() >= owner_.options_.maxResolvesInFlight) {
        return;
      }
      nextResolve_[key] = now + owner_.options_.resolveInterval;
      const NameOf& name = nameOf_.at(key);
      Agent& agent = agents_[name.agent];
      auto resolve = agent.platform ? agent.platform->resolve(name.instance) : nullptr;
      if (!resolve) {
        demote(key);
        continue;
      }
      resolving_[key] = PendingResolve{std::move(resolve), now + owner_.options_.resolveTimeout};
    }
  }

  void harvestResolves() {
    const Clock::time_point now = Clock::now();
    for (auto it = resolving_.begin(); it != resolving_.end();) {
      const std::string key = it->first;
      auto answer = it->second.resolve->result();
      if (!answer) {
        if (now < it->second.deadline) {
          ++it;
          continue;
        }
        it = resolving_.erase(it);  // cancels it
        demote(key);
        continue;
      }
      it = resolving_.erase(it);
      const NameOf& name = nameOf_.at(key);
      std::optional<DiscoveredDevice> candidate;
      if (*answer) {
        candidate = candidateFrom(key, agents_[name.agent].entry.interfaceIndex, **answer);
      }
      if (!candidate) {
        demote(key);
        continue;
      }
      if (candidate->deviceId == owner_.deviceId_) continue;
      if (!table_.upsertDevice(*candidate)) {
        demote(key);
        continue;
      }
      queueProbe(QueuedProbe{key, 0});
    }
  }

  // Names that never failed go ahead of those that did, so a flood of names that never
  // answer cannot put itself in front of a Host that appears later.
  void queueProbe(QueuedProbe probe) {
    std::erase_if(probeQueue_, [&](const QueuedProbe& queued) { return queued.key == probe.key; });
    if (failedBefore_.contains(probe.key)) {
      probeQueue_.push_back(std::move(probe));
      return;
    }
    const auto firstFailed =
        std::find_if(probeQueue_.begin(), probeQueue_.end(),
                     [&](const QueuedProbe& queued) { return failedBefore_.contains(queued.key); });
    probeQueue_.insert(firstFailed, std::move(probe));
  }

  void harvestProbes() {
    std::vector<ProbeOutcome> outcomes;
    {
      const std::lock_guard lock(mailbox_->mutex);
      outcomes.swap(mailbox_->outcomes);
    }
    const Clock::time_point now = Clock::now();
    for (ProbeOutcome& outcome : outcomes) {
      probing_.erase(outcome.id);  // joins its thread, which has finished its work
      if (table_.completeProbe(outcome.target, outcome.result, now)) continue;
      // A probe of a record that was replaced or forgotten meanwhile says nothing.
      const auto latest = latestProbe_.find(outcome.target.key);
      if (latest == latestProbe_.end() || latest->second != outcome.id) continue;
      silentUntil_[endpointText(outcome.target.endpoint)] =
          now + owner_.options_.silentEndpointBackoff;
      const DiscoveredDevice* device = table_.find(outcome.target.key);
      if (device && outcome.endpointIndex + 1 < device->endpoints.size()) {
        queueProbe(QueuedProbe{outcome.target.key, outcome.endpointIndex + 1});
      } else {
        demote(outcome.target.key);
      }
    }
  }

  bool probingKey(const std::string& key) const {
    return std::any_of(probing_.begin(), probing_.end(),
                       [&](const auto& entry) { return entry.second.key == key; });
  }
  bool probingEndpoint(const std::string& endpoint) const {
    return std::any_of(probing_.begin(), probing_.end(),
                       [&](const auto& entry) { return entry.second.endpoint == endpoint; });
  }

  // Starts queued probes while the in-flight bound allows, one at a time per endpoint;
  // a name whose endpoint just failed for another name counts as failed too.
  void startProbes() {
    const Clock::time_point now = Clock::now();
    std::erase_if(silentUntil_, [&](const auto& entry) { return entry.second <= now; });
    std::deque<QueuedProbe> deferred;
    while (!probeQueue_.empty() && probing_.size() < owner_.options_.maxProbesInFlight &&
           !stop_.stop_requested()) {
      QueuedProbe next = std::move(probeQueue_.front());
      probeQueue_.pop_front();
      const DiscoveredDevice* device = table_.find(next.key);
      if (!device || probingKey(next.key) || next.endpointIndex >= device->endpoints.size()) {
        continue;
      }
      const std::string endpoint = endpointText(device->endpoints[next.endpointIndex]);
      if (silentUntil_.contains(endpoint)) {
        if (next.endpointIndex + 1 < device->endpoints.size()) {
          deferred.push_back(QueuedProbe{next.key, next.endpointIndex + 1});
        } else {
          demote(next.key);
        }
        continue;
      }
      if (probingEndpoint(endpoint)) {
        deferred.push_back(std::move(next));
        continue;
      }
      auto target = table_.beginProbe(next.key, next.endpointIndex, now);
      if (!target) continue;
      const std::uint64_t id = ++probeCounter_;
      latestProbe_[next.key] = id;
      probing_.emplace(
          id,
          ProbeInFlight{
              next.key, endpoint,
              std::jthread([mailbox = mailbox_, probe = owner_.platform_.probe, target = *target,
                            index = next.endpointIndex, id](std::stop_token stop) {
                ProbeResult result = probe(target.endpoint, stop);
                const std::lock_guard lock(mailbox->mutex);
                mailbox->outcomes.push_back(ProbeOutcome{id, target, index, std::move(result)});
              })});
    }
    for (QueuedProbe& probe : deferred) probeQueue_.push_back(std::move(probe));
  }

  void demote(const std::string& key) {
    if (failedBefore_.size() >= kMaxFailedRemembered) failedBefore_.clear();
    failedBefore_.insert(key);
    const auto name = nameOf_.find(key);
    if (name == nameOf_.end() || name->second.agent >= agents_.size()) return;
    agents_[name->second.agent].names->demote(name->second.instance);
  }

  void forgetDevices() {
    table_.clear();
    nextResolve_.clear();
    resolving_.clear();
    probeQueue_.clear();
    nameOf_.clear();
    silentUntil_.clear();
    latestProbe_.clear();
    failedBefore_.clear();
  }

  void dropAgents() {
    forgetDevices();
    agents_.clear();
  }

  Discovery& owner_;
  std::stop_token stop_;
  DeviceTable table_;
  std::vector<Agent> agents_;
  std::optional<std::string> signature_;
  Clock::time_point lastScan_{};
  std::uint64_t connection_ = 0;
  std::map<std::string, Clock::time_point> nextResolve_;
  std::map<std::string, NameOf> nameOf_;
  std::map<std::string, PendingResolve> resolving_;
  std::deque<QueuedProbe> probeQueue_;
  // Probes keep running across a clear of the table, so they count against the bound
  // until they end; their outcomes are then dropped.
  std::map<std::uint64_t, ProbeInFlight> probing_;
  std::map<std::string, std::uint64_t> latestProbe_;
  std::uint64_t probeCounter_ = 0;
  std::map<std::string, Clock::time_point> silentUntil_;
  // Keys whose resolution or probe failed; kept across demotions (bounded) and
  // forgotten with the table.
  std::set<std::string> failedBefore_;
  std::shared_ptr<ProbeMailbox> mailbox_ = std::make_shared<ProbeMailbox>();
};

Discovery::Discovery(std::string deviceId, std::string name, std::uint16_t port,
                     DiscoveryPlatform platform, DiscoveryOptions options)
    : deviceId_(std::move(deviceId)),
      name_(std::move(name)),
      port_(port),
      options_(options),
      platform_(std::move(platform)) {
  worker_ = std::jthread([this](std::stop_token stop) {
    try {
      Worker(*this, stop).run();
    } catch (const std::exception& error) {
      publish({}, error.what());
    } catch (...) {
      publish({}, "Unexpected native failure");
    }
  });
}

Discovery::~Discovery() {
  worker_.request_stop();
  if (worker_.joinable()) worker_.join();
}

std::vector<ReachableDevice> Discovery::devices() const {
  std::vector<ReachableDevice> copy;
  {
    const std::lock_guard lock(mutex_);
    copy = devices_;
  }
  return freshDevices(std::move(copy), Clock::now());
}

std::string Discovery::status() const {
  const std::lock_guard lock(mutex_);
  return status_;
}

void Discovery::publish(std::vector<ReachableDevice> devices, std::string status) {
  const std::lock_guard lock(mutex_);
  devices_ = std::move(devices);
  status_ = std::move(status);
}

std::unique_ptr<Discovery> startDiscovery(const std::string& deviceId, const std::string& name,
                                          std::uint16_t port) {
  DiscoveryPlatform platform;
  platform.service = createDnsSdService();
  platform.scan = scanInterfaces;
  platform.probe = [](const PeerEndpoint& endpoint, std::stop_token stop) {
    return probe(endpoint, std::move(stop));
  };
  return std::make_unique<Discovery>(deviceId, name, port, std::move(platform));
}

}  // namespace lumaro::remote
