#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include "discovery/discovered_device.h"
#include "discovery/dnssd_service.h"
#include "discovery/interface_scan.h"
#include "net/peer_endpoint.h"
#include "net/probe_result.h"

namespace lumaro::remote {

// The discovery timings, and the bounds that keep a flood of names or probes that hang
// from delaying the real devices. Tests shorten the timings; nothing else changes them.
struct DiscoveryOptions {
  std::chrono::milliseconds scanInterval{5000};
  std::chrono::milliseconds passWait{500};  // ten waits of 50 ms between passes
  std::chrono::milliseconds resolveTimeout{3000};
  std::chrono::milliseconds resolveInterval{10000};
  // Resolutions and probes run in parallel, never more than these at once; a pass never
  // waits for them. A due name waits at most for the oldest of these to finish.
  std::size_t maxResolvesInFlight = 32;
  std::size_t maxProbesInFlight = 64;
  // How long a failed endpoint counts as silent for every other name that resolved to
  // it: they are not probed again meanwhile (one probe answers for all of them).
  std::chrono::milliseconds silentEndpointBackoff{5000};
};

// What the worker talks to: the DNS-SD service, the interface scan and the probe.
struct DiscoveryPlatform {
  std::unique_ptr<DnsSdService> service;
  std::function<std::vector<InterfaceEntry>()> scan;
  std::function<ProbeResult(const PeerEndpoint&, std::stop_token)> probe;
};

// Advertises this device on every active IPv6 interface while advertising is on,
// browses and resolves the other devices there, probes them and publishes the reachable
// ones with a status text. Owns one worker thread (started by the constructor, which
// also runs the platform's threads and the probes); the public functions may be called
// from any thread and never block on the network. Destruction stops and joins the
// worker, which withdraws the registrations and cancels the browses.
class Discovery {
 public:
  Discovery(std::string deviceId, std::string name, std::uint16_t port, DiscoveryPlatform platform,
            DiscoveryOptions options = {});
  ~Discovery();
  Discovery(const Discovery&) = delete;
  Discovery& operator=(const Discovery&) = delete;

  void setAdvertising(bool on) { advertising_.store(on); }
  // The next pass restarts browsing and forgets every device and resolve time.
  void requestRefresh() { refreshRequested_.store(true); }
  // The published devices whose probe still counts now.
  std::vector<ReachableDevice> devices() const;
  std::string status() const;

 private:
  class Worker;

  void publish(std::vector<ReachableDevice> devices, std::string status);

  const std::string deviceId_;
  const std::string name_;
  const std::uint16_t port_;
  const DiscoveryOptions options_;
  DiscoveryPlatform platform_;
  std::atomic<bool> advertising_{false};
  std::atomic<bool> refreshRequested_{false};

  mutable std::mutex mutex_;
  std::string status_ = "Starting DNS-SD";
  std::vector<ReachableDevice> devices_;

  std::jthread worker_;  // last: stops and joins first
};

// The discovery object of the service on the platform's DNS-SD service, started in the
// calling thread's network namespace.
std::unique_ptr<Discovery> startDiscovery(const std::string& deviceId, const std::string& name,
                                          std::uint16_t port);

}  // namespace lumaro::remote
