#include "service/lan_network_side.h"

#include <chrono>
#include <stdexcept>
#include <string>
#include <utility>

#include "net/socket_error.h"
#include "session/host_session.h"
#include "session/viewer_session.h"

namespace lumaro::remote {

std::optional<std::uint16_t> LanNetworkSide::openListener(const ServiceConfig& config) {
  listener_ = std::make_unique<ControlListener>(config.listenAddress);
  logger_ = config.logger;
  return listener_->port();
}

void LanNetworkSide::closeListener() {
  triage_.reset();
  listener_.reset();
}

void LanNetworkSide::acceptTurn(HostAdmission& admission, std::stop_token stop) {
  if (!triage_ && listener_) {
    // The triage accepts and peeks on threads of its own (within 3 s the first bytes say
    // what a peer wants), asking the service what it needs; the worker only admits the
    // connections that start TLS. The service outlives it: the worker's last step closes
    // the listener.
    ConnectionTriage::Checks checks{[&admission] { return admission.hostEnabled(); },
                                    [&admission] { return admission.sessionRunning(); }};
    triage_ = std::make_unique<ConnectionTriage>(std::move(listener_), ConnectionTriage::Limits{},
                                                 std::move(checks), logger_);
  }
  if (!triage_) {
    ServiceNetworkSide::acceptTurn(admission, stop);
    return;
  }
  // A finished session is reaped here, on the worker, as before any admission.
  admission.sessionActive();
  Socket socket = triage_->takeTls(std::chrono::milliseconds(50), stop);
  if (!socket.valid() || !admission.hostEnabled()) return;

  admission.admitHostSession(
      [&socket](const ServiceConfig& config, std::uint64_t serial) -> std::shared_ptr<Session> {
        if (const SocketError error = socket.setNonBlocking(false); error != 0) {
          throw std::runtime_error(socketErrorText("TLS socket mode", error));
        }
        return std::make_shared<HostSession>(serial, config, std::move(socket));
      });
  // A refused connection is closed without a word: the Viewer sees it close.
}

std::shared_ptr<Session> LanNetworkSide::createViewerSession(const ServiceConfig& config,
                                                             std::uint64_t serial,
                                                             const ReachableDevice& device,
                                                             bool requestControl) {
  return std::make_shared<ViewerSession>(serial, config, device, requestControl);
}

}  // namespace lumaro::remote
