#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "discovery/discovered_device.h"
#include "net/probe_result.h"
#include "service/host_admission.h"
#include "session/service_config.h"
#include "session/session.h"

namespace lumaro::remote {

// The discovery object as the worker uses it: advertise availability, refresh after a
// session, and read the resolved devices and the status text. Called on the worker only.
class ServiceDiscovery {
 public:
  virtual ~ServiceDiscovery() = default;
  virtual void setAvailable(bool available) = 0;
  virtual void refresh() = 0;
  virtual std::vector<ReachableDevice> devices() = 0;
  virtual std::string statusText() = 0;
};

// The network side of the service, called by its worker thread only: the control
// listener with its accept turn, discovery, the route test and the Viewer session. The
// service keeps every rule about its own state (generations, admission checks, the one
// active session); this interface only does the I/O. The base is the service without a
// network: no listener, no discovery, the real reachability probe, and no sessions.
class ServiceNetworkSide {
 public:
  virtual ~ServiceNetworkSide() = default;

  // Opens the control listener and returns its port, or nothing without a listener.
  // Throws the failing step's text, which ends the worker.
  virtual std::optional<std::uint16_t> openListener(const ServiceConfig& config);
  // The discovery object for the listener's port, or null for none. The base starts
  // DNS-SD discovery (advertisement, browsing, probes) on the platform's service.
  virtual std::unique_ptr<ServiceDiscovery> openDiscovery(const ServiceConfig& config,
                                                          std::uint16_t port);
  // One accept turn: waits at most 50 ms for the listener (returning early on stop) and
  // hands an accepted control connection to admission. The base waits.
  virtual void acceptTurn(HostAdmission& admission, std::stop_token stop);
  // Closes the listener; the worker's last step.
  virtual void closeListener();

  // Probes the route of the device's last passed probe again; reacts to stop.
  virtual ProbeResult testRoute(const ReachableDevice& device, std::stop_token stop);

  // Creates, without starting, the Viewer session for a tested device; null when this
  // build has no sessions.
  virtual std::shared_ptr<Session> createViewerSession(const ServiceConfig& config,
                                                       std::uint64_t serial,
                                                       const ReachableDevice& device,
                                                       bool requestControl);
};

}  // namespace lumaro::remote
