#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <stop_token>

#include "service/session_starter.h"
#include "session/control_listener.h"

namespace lumaro::remote {

// The service's real network side: the IPv6 control listener with its 3-second peek and
// probe responder, Host sessions for accepted control connections and Viewer sessions
// for tested routes. Discovery joins it with the discovery code; until then the service
// runs without it. Worker thread only.
class NetworkSessionStarter final : public SessionStarter {
 public:
  std::optional<std::uint16_t> openListener(const ServiceConfig& config) override;
  void acceptTurn(RemoteService& service, std::stop_token stop) override;
  void closeListener() override;
  std::shared_ptr<Session> createViewerSession(const ServiceConfig& config, std::uint64_t serial,
                                               const ReachableDevice& device,
                                               bool requestControl) override;

 private:
  std::unique_ptr<ControlListener> listener_;
};

}  // namespace lumaro::remote
