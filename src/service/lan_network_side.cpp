#include "service/lan_network_side.h"

#include <chrono>
#include <stdexcept>
#include <string>
#include <utility>

#include "net/probe_responder.h"
#include "net/socket_error.h"
#include "session/host_session.h"
#include "session/viewer_session.h"

namespace lumaro::remote {
namespace {

constexpr auto kAdmissionLimit = std::chrono::seconds(3);

}  // namespace

std::optional<std::uint16_t> LanNetworkSide::openListener(const ServiceConfig& config) {
  listener_ = std::make_unique<ControlListener>(config.listenAddress);
  return listener_->port();
}

void LanNetworkSide::closeListener() { listener_.reset(); }

void LanNetworkSide::acceptTurn(HostAdmission& admission, std::stop_token stop) {
  if (!listener_) {
    ServiceNetworkSide::acceptTurn(admission, stop);
    return;
  }
  Socket socket = listener_->acceptOne(stop);
  if (!socket.valid() || !admission.hostEnabled()) return;

  // Within 3 s the first bytes say what the peer wants: a probe is answered (only while no
  // session runs) and closed; anything else is the start of TLS. The peek is serial, so a
  // second connection waits until this one is decided.
  const auto deadline = std::chrono::steady_clock::now() + kAdmissionLimit;
  const ProbeAdmission probed =
      answerProbe(socket, deadline, stop, [&admission] { return admission.sessionActive(); });
  if (probed != ProbeAdmission::Tls || !admission.hostEnabled()) return;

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
