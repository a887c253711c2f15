#include "service/service_network_side.h"

#include "base/stop_aware_sleep.h"
#include "discovery/discovery.h"
#include "net/probe.h"

namespace lumaro::remote {
namespace {

// The service's view of the real discovery object: availability is the advertisement.
class DnsSdDiscovery final : public ServiceDiscovery {
 public:
  explicit DnsSdDiscovery(std::unique_ptr<Discovery> discovery)
      : discovery_(std::move(discovery)) {}
  void setAvailable(bool available) override { discovery_->setAdvertising(available); }
  void refresh() override { discovery_->requestRefresh(); }
  std::vector<ReachableDevice> devices() override { return discovery_->devices(); }
  std::string statusText() override { return discovery_->status(); }

 private:
  std::unique_ptr<Discovery> discovery_;
};

}  // namespace

std::optional<std::uint16_t> ServiceNetworkSide::openListener(const ServiceConfig& /*config*/) {
  return std::nullopt;
}

std::unique_ptr<ServiceDiscovery> ServiceNetworkSide::openDiscovery(const ServiceConfig& config,
                                                                    std::uint16_t port) {
  return std::make_unique<DnsSdDiscovery>(startDiscovery(config.deviceId, config.deviceName, port));
}

void ServiceNetworkSide::acceptTurn(HostAdmission& /*admission*/, std::stop_token stop) {
  // No listener to wait on: the turn still lasts 50 ms so the worker does not spin, and
  // a stop ends it at once.
  base::sleepFor(std::chrono::milliseconds(50), stop);
}

void ServiceNetworkSide::closeListener() {}

ProbeResult ServiceNetworkSide::testRoute(const ReachableDevice& device, std::stop_token stop) {
  PeerEndpoint endpoint;
  endpoint.address = device.probe.address;
  endpoint.port = device.probe.port;
  endpoint.scopeId = device.probe.scopeId;
  endpoint.interfaceIndex = device.probe.interfaceIndex;
  return probe(endpoint, stop);
}

std::shared_ptr<Session> ServiceNetworkSide::createViewerSession(const ServiceConfig& /*config*/,
                                                                 std::uint64_t /*serial*/,
                                                                 const ReachableDevice& /*device*/,
                                                                 bool /*requestControl*/) {
  return nullptr;
}

}  // namespace lumaro::remote
