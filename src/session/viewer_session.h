#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <stop_token>

#include "audio/audio_offer.h"
#include "discovery/discovered_device.h"
#include "session/control_session.h"
#include "video/video_offer.h"
#include "video/viewer/presentation_queue.h"

namespace lumaro::remote {

// The Viewer side of a session the user asked for: TLS to the Host over exactly the tested
// route, ClientHello, the Host's ServerHello checked against what discovery announced,
// pairing, consent, then the video receiver feeding the presentation queue and the control
// loop. The presentation queue, its figures and the input gate live under the session's
// mutex.
class ViewerSession final : public ControlSession {
 public:
  // device carries the route test's ProbeResult and its expiry.
  ViewerSession(std::uint64_t serial, ServiceConfig config, ReachableDevice device,
                bool requestControl);
  ~ViewerSession() override;

  void takeDueImage(std::int64_t nowNs) override;
  // While streaming with control and once an image was taken: stamps the session's epoch,
  // writes the InputEvent and queues it, a move replacing the newest unsent move. Dropped
  // otherwise. Any thread.
  void sendInput(const NativeInput& event) override;
  // Queues an InputReset without coalescing. Any thread.
  void sendInputReset() override;

 private:
  void negotiate(std::stop_token stop) override;
  void startVideo(std::stop_token stop) override;
  std::string streamingText() const override { return "Connected"; }
  // After consent: the audio connection's client side and the audio worker.
  void startAudioClient();
  // A decoded image enters the presentation queue (video thread).
  void presentImage(std::shared_ptr<const BgraImage> image);

  void addLiveFigures(ServiceStatus& status) const override;
  bool storeFrameSize(std::uint32_t width, std::uint32_t height) override;
  void resetLiveState() override;

  const ReachableDevice device_;
  const bool requestControl_;
  VideoOffer videoOffer_;
  std::optional<platform::audio::AudioOffer> audioOffer_;  // while audio is negotiated

  // Guarded by the session's mutex (used through updateStatus and addLiveFigures).
  PresentationQueue presentation_;
  std::uint64_t decodedFrames_ = 0;
  std::uint64_t decodedPtsNs_ = 0;
  // An image was taken for showing: input may go to the Host from then on.
  bool imageShown_ = false;
};

}  // namespace lumaro::remote
