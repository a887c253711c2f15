/*
 * Runs discovery on one worker thread that repeats a pass. Each pass connects to the DNS-SD
 * service, rebuilds one browsing agent per interface when the scanned set changes, and keeps the
 * own advertisement registered or withdrawn. It then turns each agent's held names into keys,
 * resolves the due ones, stores answers in the DeviceTable, and probes stored devices on threads
 * that post results to a shared mailbox. Each pass publishes reachable devices and a status under
 * the owner's mutex for devices() and status(). Names whose resolution or probe fails are demoted,
 * so names waiting behind them get a turn.
 */
#include "discovery/discovery.h"

#include <exception>
#include <map>
#include <optional>
#include <set>
#include <utility>

#include "base/stop_aware_sleep.h"
#include "discovery/device_table.h"
#include "discovery/dnssd_records.h"
#include "discovery/probe_scheduler.h"
#include "discovery/resolve_schedule.h"
#include "net/probe.h"

namespace lumaro::remote {

using Clock = std::chrono::steady_clock;

// The worker's own state: the agents and the names they hold, the device table, the
// resolve schedule and the probe scheduler, and the resolutions and probes in flight.
// Lives on the worker thread only.
class Discovery::Worker {
 public:
  Worker(Discovery& owner, std::stop_token stop)
      : owner_(owner),
        stop_(std::move(stop)),
        table_(owner.deviceId_),
        resolves_(owner.options_.resolveInterval, owner.options_.resolveTimeout,
                  owner.options_.maxResolvesInFlight),
        probes_(owner.options_.maxProbesInFlight, owner.options_.silentEndpointBackoff) {}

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
        base::sleepFor(owner_.options_.passWait / 10, stop_);
      }
    }
  }

 private:
  // One browsing interface: the names its platform agent fills, and the agent itself, which may be
  // null.
  struct Agent {
    InterfaceEntry entry;
    std::shared_ptr<BrowsedNames> names;
    std::unique_ptr<DnsSdAgent> platform;
  };
  struct NameOf {
    std::size_t agent = 0;
    std::string instance;
  };
  struct ProbeOutcome {
    ProbeLaunch launch;
    ProbeResult result;
  };
  // Filled by probe threads and emptied by harvestProbes; it is shared, so each running probe
  // thread keeps it alive.
  struct ProbeMailbox {
    std::mutex mutex;
    std::vector<ProbeOutcome> outcomes;
  };

  // Every agent's takeChanged runs, because the call sits before ||, so no change flag is left set
  // for a later wait; resolutions are checked only until one has an answer.
  bool workArrived() {
    bool arrived = false;
    for (Agent& agent : agents_) arrived = agent.names->takeChanged() || arrived;
    {
      const std::lock_guard lock(mailbox_->mutex);
      arrived = arrived || !mailbox_->outcomes.empty();
    }
    for (auto& [key, resolve] : resolving_) {
      if (arrived) break;
      arrived = resolve->result().has_value();
    }
    return arrived;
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
    // A new connection identifier means the agents belong to the old connection; they are dropped,
    // and the cleared signature makes the scan below rebuild them.
    if (state.connection != connection_) {
      dropAgents();
      signature_.reset();
      connection_ = state.connection;
    }

    const Clock::time_point now = Clock::now();
    // Interfaces are scanned on the first pass after agents were dropped and then every
    // scanInterval. Agents are rebuilt only when the scan's signature differs, and a rebuild
    // starts every name and device over.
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

    // A refresh request is consumed once: browsing restarts on every agent and all device state is
    // forgotten, though probe threads already running finish on their own.
    if (owner_.refreshRequested_.exchange(false)) {
      for (Agent& agent : agents_) {
        if (agent.platform) agent.platform->restartBrowse();
      }
      forgetDevices();
    }

    const bool advertising = owner_.advertising_.load();
    std::set<std::string> seen;
    std::vector<std::string> held;
    for (std::size_t index = 0; index < agents_.size(); ++index) {
      if (stop_.stop_requested()) return;
      Agent& agent = agents_[index];
      if (agent.platform) {
        // Advertising follows the owner's flag on each pass: ensureRegistered while the flag is
        // set, and withdraw on agents still registered once it is cleared.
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
        // The map is refreshed on each pass so startResolves and demote can find the agent and
        // instance behind a key.
        nameOf_[key] = NameOf{index, instance};
        held.push_back(key);
      }
    }
    std::vector<std::string> due = resolves_.due(held, now);

    // Keys no longer browsed leave the table; a resolution of them is cancelled.
    for (const std::string& key : resolves_.forgetUnseen(seen)) {
      table_.removeDevice(key);
      resolving_.erase(key);
      nameOf_.erase(key);
    }

    // Order within a pass: new resolutions start, finished ones become table records and queued
    // probes, finished probes are credited or demote their names, and then new probes start.
    startResolves(due, now);
    harvestResolves();
    harvestProbes();
    startProbes();

    std::string status =
        agents_.empty() ? "No active IPv6 network interface"
                        : "DNS-SD active on " + std::to_string(agents_.size()) + " interface(s)";
    owner_.publish(table_.reachableDevices(Clock::now()), std::move(status));
  }

  // In the schedule's order, as many as its in-flight bound allows; the rest stay due
  // for the next pass.
  void startResolves(const std::vector<std::string>& due, Clock::time_point now) {
    for (const std::string& key : due) {
      if (stop_.stop_requested() || !resolves_.hasRoom()) return;
      resolves_.begin(key, now);
      const NameOf& name = nameOf_.at(key);
      Agent& agent = agents_[name.agent];
      // A missing agent, or a resolve call that returns nothing, counts as a failed resolution at
      // once: the slot is released and the name demoted.
      auto resolve = agent.platform ? agent.platform->resolve(name.instance) : nullptr;
      if (!resolve) {
        resolves_.end(key);
        demote(key);
        continue;
      }
      resolving_[key] = std::move(resolve);
    }
  }

  void harvestResolves() {
    const Clock::time_point now = Clock::now();
    for (auto it = resolving_.begin(); it != resolving_.end();) {
      // The key is copied because erasing the entry below would leave a reference to it dangling.
      const std::string key = it->first;
      auto answer = it->second->result();
      // With no answer yet, the resolution stays unless the schedule says it timed out; a
      // timed-out one is dropped and its name demoted like any other failure.
      if (!answer) {
        if (!resolves_.timedOut(key, now)) {
          ++it;
          continue;
        }
        it = resolving_.erase(it);  // cancels it
        resolves_.end(key);
        demote(key);
        continue;
      }
      it = resolving_.erase(it);
      resolves_.end(key);
      const NameOf& name = nameOf_.at(key);
      std::optional<DiscoveredDevice> candidate;
      // An answer holding no record, or one that candidateFrom cannot turn into a candidate,
      // demotes the name.
      if (*answer) {
        candidate = candidateFrom(key, agents_[name.agent].entry.interfaceIndex, **answer);
      }
      if (!candidate) {
        demote(key);
        continue;
      }
      // The own advertisement seen on the network is skipped without demoting, so its name stays
      // held.
      if (candidate->deviceId == owner_.deviceId_) continue;
      if (!table_.upsertDevice(*candidate)) {
        demote(key);
        continue;
      }
      probes_.queue(key, 0, resolves_.failedNames());
    }
  }

  void harvestProbes() {
    std::vector<ProbeOutcome> outcomes;
    {
      const std::lock_guard lock(mailbox_->mutex);
      // Swapping under the lock empties the mailbox at once, so probe threads are not held up
      // while outcomes are processed.
      outcomes.swap(mailbox_->outcomes);
    }
    const Clock::time_point now = Clock::now();
    for (const ProbeOutcome& outcome : outcomes) {
      probing_.erase(outcome.launch.id);  // joins its thread, which has finished its work
      if (probes_.finish(outcome.launch.id, outcome.launch.target, outcome.launch.endpointIndex,
                         outcome.result, table_, now, resolves_.failedNames())) {
        demote(outcome.launch.target.key);
      }
    }
  }

  void startProbes() {
    if (stop_.stop_requested()) return;
    const ProbeScheduler::Started started = probes_.start(table_, Clock::now());
    for (const ProbeLaunch& launch : started.launches) {
      // Each probe thread gets its own copy of the mailbox pointer, the probe function and the
      // launch, and the jthread hands it the stop token that the jthread's destruction requests.
      auto run = [mailbox = mailbox_, probe = owner_.platform_.probe,
                  launch](std::stop_token stop) {
        ProbeResult result = probe(launch.target.endpoint, stop);
        const std::lock_guard lock(mailbox->mutex);
        mailbox->outcomes.push_back(ProbeOutcome{launch, std::move(result)});
      };
      probing_.emplace(launch.id, std::jthread(std::move(run)));
    }
    for (const std::string& key : started.failed) demote(key);
  }

  void demote(const std::string& key) {
    // The failure is recorded in the schedule even when the key's agent is gone. The BrowsedNames
    // step is skipped if the mapping or the agent index no longer exists, and when nothing waits,
    // its false result leaves the name held.
    resolves_.markFailed(key);
    const auto name = nameOf_.find(key);
    if (name == nameOf_.end() || name->second.agent >= agents_.size()) return;
    agents_[name->second.agent].names->demote(name->second.instance);
  }

  void forgetDevices() {
    table_.clear();
    resolves_.clear();
    resolving_.clear();
    probes_.clear();
    nameOf_.clear();
  }

  void dropAgents() {
    forgetDevices();
    agents_.clear();
  }

  Discovery& owner_;
  std::stop_token stop_;
  DeviceTable table_;
  ResolveSchedule resolves_;
  ProbeScheduler probes_;
  std::vector<Agent> agents_;
  std::optional<std::string> signature_;
  Clock::time_point lastScan_{};
  std::uint64_t connection_ = 0;
  std::map<std::string, NameOf> nameOf_;
  std::map<std::string, std::unique_ptr<DnsSdResolve>> resolving_;
  // Probes keep running across a clear of the table, so they count against the bound
  // until they end; their outcomes are then dropped. Each thread stops (the probe ends
  // within 100 ms) and joins when dropped.
  std::map<std::uint64_t, std::jthread> probing_;
  std::shared_ptr<ProbeMailbox> mailbox_ = std::make_shared<ProbeMailbox>();
};

Discovery::Discovery(std::string deviceId, std::string name, std::uint16_t port,
                     DiscoveryPlatform platform, DiscoveryOptions options)
    : deviceId_(std::move(deviceId)),
      name_(std::move(name)),
      port_(port),
      options_(options),
      platform_(std::move(platform)) {
  // The worker starts once every member is initialised. An exception ends it after publishing an
  // empty list with the error as status, and nothing in this class starts it again.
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
  // Joining here makes sure the worker, which uses this object's members, is gone before those
  // members are destroyed.
  worker_.request_stop();
  if (worker_.joinable()) worker_.join();
}

std::vector<ReachableDevice> Discovery::devices() const {
  std::vector<ReachableDevice> copy;
  {
    const std::lock_guard lock(mutex_);
    copy = devices_;
  }
  // Filtering outside the lock drops entries that expired after the worker published them.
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
  // Wires the platform's DNS-SD service, interface scan and probe into a Discovery with the
  // constructor's default options.
  DiscoveryPlatform platform;
  platform.service = openDnsSdService();
  platform.scan = scanInterfaces;
  platform.probe = [](const PeerEndpoint& endpoint, std::stop_token stop) {
    return probe(endpoint, std::move(stop));
  };
  return std::make_unique<Discovery>(deviceId, name, port, std::move(platform));
}

}  // namespace lumaro::remote
