#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <stop_token>

#include "service/connection_triage.h"
#include "service/service_network_side.h"

namespace lumaro::remote {

// The service's real network side: the IPv6 control listener, whose connections are
// peeked and probes answered by a ConnectionTriage off the worker, Host sessions for accepted
// control connections and Viewer sessions for tested routes; discovery is the base's DNS-SD
// discovery. Worker thread only.
class LanNetworkSide final : public ServiceNetworkSide {
 public:
  std::optional<std::uint16_t> openListener(const ServiceConfig& config) override;
  void acceptTurn(HostAdmission& admission, std::stop_token stop) override;
  void closeListener() override;
  std::shared_ptr<Session> createViewerSession(const ServiceConfig& config, std::uint64_t serial,
                                               const ReachableDevice& device,
                                               bool requestControl) override;

 private:
  std::unique_ptr<ControlListener> listener_;  // until the first accept turn takes it
  std::shared_ptr<BufferedLogger> logger_;
  std::unique_ptr<ConnectionTriage> triage_;
};

}  // namespace lumaro::remote
