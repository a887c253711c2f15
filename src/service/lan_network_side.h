#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <stop_token>

#include "service/service_network_side.h"
#include "session/control_listener.h"

namespace lumaro::remote {

// The service's real network side: the IPv6 control listener with its 3-second peek and
// probe responder, Host sessions for accepted control connections and Viewer sessions
// for tested routes; discovery is the base's DNS-SD discovery. Worker thread only.
class LanNetworkSide final : public ServiceNetworkSide {
 public:
  std::optional<std::uint16_t> openListener(const ServiceConfig& config) override;
  void acceptTurn(HostAdmission& admission, std::stop_token stop) override;
  void closeListener() override;
  std::shared_ptr<Session> createViewerSession(const ServiceConfig& config, std::uint64_t serial,
                                               const ReachableDevice& device,
                                               bool requestControl) override;

 private:
  std::unique_ptr<ControlListener> listener_;
};

}  // namespace lumaro::remote
