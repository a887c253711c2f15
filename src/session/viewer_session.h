#pragma once

#include <cstdint>
#include <optional>
#include <stop_token>

#include "audio/audio_offer.h"
#include "discovery/discovered_device.h"
#include "session/control_session.h"
#include "video/video_offer.h"

namespace lumaro::remote {

// The Viewer side of a session the user asked for: TLS to the Host over exactly the tested
// route, ClientHello, the Host's ServerHello checked against what discovery announced,
// pairing, consent, then the video receiver feeding the presentation queue and the control
// loop.
class ViewerSession final : public ControlSession {
 public:
  // device carries the route test's ProbeResult and its expiry.
  ViewerSession(std::uint64_t serial, ServiceConfig config, ReachableDevice device,
                bool requestControl);
  ~ViewerSession() override;

 private:
  void negotiate(std::stop_token stop) override;
  void startVideo(std::stop_token stop) override;
  // After consent: the audio connection's client side and the audio worker.
  void startAudioClient();

  const ReachableDevice device_;
  const bool requestControl_;
  VideoOffer videoOffer_;
  std::optional<platform::audio::AudioOffer> audioOffer_;  // while audio is negotiated
};

}  // namespace lumaro::remote
