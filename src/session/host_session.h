#pragma once

#include <cstdint>
#include <memory>
#include <stop_token>

#include "desktop/display_resolution.h"
#include "desktop/input_desktop.h"
#include "desktop/screen_saver_hold.h"
#include "input/cursor_poll.h"
#include "input/host_input.h"
#include "input/input_injector.h"
#include "net/network_kind.h"
#include "net/socket.h"
#include "session/control_session.h"
#include "video/host/plain_video_channel.h"

namespace lumaro::remote {

// The Host side of one control connection accepted by the listener: TLS as server with
// the device identity, ClientHello, ServerHello with the video offer, pairing, consent
// with the input epoch, then the desktop stream (streamDesktop, or the configuration's
// video hook) and the control loop.
class HostSession final : public ControlSession {
 public:
  // Takes the accepted socket (blocking); nothing happens before a SessionThread runs it.
  HostSession(std::uint64_t serial, ServiceConfig config, Socket socket);

 private:
  void negotiate(std::stop_token stop) override;
  void startVideo(std::stop_token stop) override;
  void stopVideo() override;
  void injectInput(const wire::Frame& frame) override;
  void resetInput() override;
  void releaseInput() override;
  std::string streamingText() const override { return "Sharing desktop"; }
  // The input-desktop check every 500 ms (the session hook instead, when one is set) and,
  // without a hook, the cursor poll every 100 ms.
  void addSupervision(SupervisorSchedule& schedule) override;
  // Sends a CursorShape when the cursor changed (supervisor).
  void pollCursor();

  Socket socket_;  // until the TLS handshake takes it
  std::unique_ptr<PlainVideoChannel> videoChannel_;
  DisplayResolution viewerDisplay_;
  NetworkKind viewerNetwork_ = NetworkKind::Unknown;
  bool viewerLowLatency_ = false;  // the Viewer asked for capture on damage
  // With control granted: the display's input and the injector that feeds it, made and
  // used on the session thread (the injector goes first, it releases into the input).
  std::unique_ptr<HostInput> input_;
  std::unique_ptr<InputDesktop> inputDesktop_;
  std::unique_ptr<InputInjector> injector_;
  // The supervisor's cursor watch, made on its first poll.
  std::unique_ptr<CursorPoll> cursorPoll_;
  // Keeps the screen saver off from the stream's start to the session's cleanup (not
  // with a session hook, which owns the desktop checks).
  std::unique_ptr<ScreenSaverHold> screenSaverHold_;
};

}  // namespace lumaro::remote
