#pragma once

#include <cstdint>
#include <memory>
#include <stop_token>

#include "net/network_kind.h"
#include "net/socket.h"
#include "session/control_session.h"
#include "video/display_resolution.h"
#include "video/host/plain_video_channel.h"

namespace lumaro::remote {

// The Host side of one control connection accepted by the listener: TLS as server with
// the device identity, ClientHello, ServerHello with the video offer, pairing, consent
// with the input epoch, then the desktop stream (streamDesktop, or the configuration's
// video hook) and the control loop.
class HostSession final : public ControlSession {
 public:
  // Takes the accepted socket (blocking); nothing happens before start().
  HostSession(std::uint64_t serial, ServiceConfig config, Socket socket);
  ~HostSession() override;

 private:
  void negotiate(std::stop_token stop) override;
  void startVideo(std::stop_token stop) override;
  void stopVideo() override;

  Socket socket_;  // until the TLS handshake takes it
  std::unique_ptr<PlainVideoChannel> videoChannel_;
  DisplayResolution viewerDisplay_;
  NetworkKind viewerNetwork_ = NetworkKind::Unknown;
};

}  // namespace lumaro::remote
