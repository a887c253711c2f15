#include "service/session_starter.h"

#include <condition_variable>
#include <mutex>

#include "net/probe.h"

namespace lumaro::remote {

std::optional<std::uint16_t> SessionStarter::openListener(const ServiceConfig& /*config*/) {
  return std::nullopt;
}

std::unique_ptr<ServiceDiscovery> SessionStarter::openDiscovery(const ServiceConfig& /*config*/,
                                                                std::uint16_t /*port*/) {
  return nullptr;
}

void SessionStarter::acceptTurn(RemoteService& /*service*/, std::stop_token stop) {
  // No listener to wait on: the turn still lasts 50 ms so the worker does not spin, and
  // a stop ends it at once.
  std::mutex mutex;
  std::condition_variable_any wake;
  std::unique_lock lock(mutex);
  wake.wait_for(lock, stop, std::chrono::milliseconds(50), [] { return false; });
}

void SessionStarter::closeListener() {}

ProbeResult SessionStarter::testRoute(const ReachableDevice& device, std::stop_token stop) {
  PeerEndpoint endpoint;
  endpoint.address = device.probe.address;
  endpoint.port = device.probe.port;
  endpoint.scopeId = device.probe.scopeId;
  endpoint.interfaceIndex = device.probe.interfaceIndex;
  return probe(endpoint, stop);
}

std::shared_ptr<Session> SessionStarter::createViewerSession(const ServiceConfig& /*config*/,
                                                             std::uint64_t /*serial*/,
                                                             const ReachableDevice& /*device*/,
                                                             bool /*requestControl*/) {
  return nullptr;
}

}  // namespace lumaro::remote
