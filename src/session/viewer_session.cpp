/*
 * Implements the Viewer side of a control session. negotiate connects over TLS, sends a hello that
 * commits to a pairing nonce, and reads the Host's video offer and, if enabled, its audio offer.
 * It then pairs, asks for consent, checks the granted control against the input epoch and starts
 * the audio client when an offer was read. startVideo later receives pictures on a video thread
 * into presentation_, from which takeDueImage picks the one to show. sendInput queues input only
 * after a picture has been shown; presentation_ and the counters are changed inside updateStatus
 * callbacks.
 */
#include "session/viewer_session.h"

#include <chrono>
#include <stdexcept>
#include <utility>

#include "base/secure_wipe.h"
#include "base/steady_time.h"
#include "desktop/native_display_resolution.h"
#include "input/input_event_json.h"
#include "input/native_input.h"
#include "net/route_pinned_connect.h"
#include "session/pairing_commitment_members.h"
#include "video/video_hello_members.h"
#include "video/viewer/receive_video.h"
#include "wire/control_messages.h"
#include "wire/frame_size_packet.h"
#include "wire/json_reader.h"

namespace lumaro::remote {
namespace {

// True only when the discovered TXT record has an "os" key whose value is exactly "1"; a missing
// key gives false.
bool announcesPeerTimestamps(const ReachableDevice& device) {
  const auto os = device.device.txt.find("os");
  return os != device.device.txt.end() && os->second == "1";
}

}  // namespace

ViewerSession::ViewerSession(std::uint64_t serial, ServiceConfig config, ReachableDevice device,
                             bool requestControl)
    : ControlSession(SessionRole::Viewer, serial, std::move(config),
                     announcesPeerTimestamps(device)),
      device_(std::move(device)),
      requestControl_(requestControl) {
  // Reads config() from the base class, since the parameter was moved into it.
  presentation_.setAdaptiveDelay(this->config().lowLatency);
}

// Wipes the token of an audio offer that negotiate stored but startAudioClient never consumed, as
// when the handshake fails after the hello.
ViewerSession::~ViewerSession() {
  if (audioOffer_) base::secureWipe(audioOffer_->token);
}

void ViewerSession::negotiate(std::stop_token stop) {
  std::string error;
  auto connection = connectTls(
      device_.probe, device_.expiresAt, identity(), stop,
      [this](const std::string& line) { log(LogCategory::Network, LogLevel::Info, line); }, error);
  require(connection.has_value(), error);
  adoptConnection(std::move(*connection));

  const std::uint32_t capabilities =
      requestControl_ ? wire::kCapabilityViewAndControl : wire::kCapabilityView;
  require(
      protocol().begin(wire::ProtocolRole::Viewer, device_.device.deviceId, capabilities, error),
      error);
  require(protocol().secureTransport(error), error);

  DisplayResolution display;
  try {
    display = nativeDisplayResolution();
  } catch (const std::exception& failure) {
    // Without a local display the Host still needs a size to scale for.
    log(LogCategory::ImageStream, LogLevel::Warning,
        std::string("Viewer display unknown; reporting 1920x1080: ") + failure.what());
    // A failing display query is logged and replaced by 1920x1080, so the request still carries a
    // size.
    display = DisplayResolution{1920, 1080, 1920, 1080};
  }
  // Every kind other than Wired is reported as Wireless.
  const NetworkKind network =
      device_.probe.networkKind == NetworkKind::Wired ? NetworkKind::Wired : NetworkKind::Wireless;
  // Committed to before the Host's nonce can be known, opened only after it arrived.
  const PairingNonce viewerNonce = drawPairingNonce();
  // The hello carries only a commitment to viewerNonce; the nonce itself is sent below, after the
  // Host's hello has arrived.
  sendJson(wire::MessageType::ClientHello,
           writeViewerVideoRequest(
               wire::beginHelloDocument(config().deviceId, config().deviceName, capabilities) +
                   pairingCommitmentMember(commitToPairingNonce(viewerNonce)),
               display, network, config().includeAudio, config().lowLatency));

  const wire::Frame helloFrame = readFrame();
  if (!helloFrame.is(wire::MessageType::ServerHello)) {
    throw std::runtime_error("Unexpected handshake message");
  }
  const wire::JsonValue hello = wire::parseJson(helloFrame.payload);
  // The device id in the hello read over the secured connection must equal the discovered one, or
  // the handshake stops.
  if (wire::readHelloDeviceId(hello) != device_.device.deviceId) {
    throw std::runtime_error("Secured identity differs from discovered device");
  }
  const HostVideoOffer offer = readHostVideoOffer(hello);
  videoOffer_ = offer.offer;
  updateStatus(
      [&](ServiceStatus& status) { status.frameSizeSupported = offer.frameSizeSupported; });
  log(LogCategory::ImageStream, LogLevel::Info,
      std::string("Dynamic FrameSize negotiation: supported=") +
          (offer.frameSizeSupported ? "yes" : "no") + " units=backing-pixels");
  const bool audioEnabled = hello.member("audioEnabled").asBool();
  // Audio the Viewer did not ask for aborts the handshake instead of being ignored.
  if (audioEnabled && !config().includeAudio) {
    throw std::runtime_error("Unrequested audio negotiation");
  }
  wire::readCapabilities(hello);
  if (audioEnabled) audioOffer_ = platform::audio::readAudioOffer(hello);
  // When audio was requested this starts as "Remote audio unavailable"; runSessionAudio replaces
  // it with "Remote audio enabled" once the channel authenticates, so a Host that offers no audio
  // leaves this text in place.
  updateStatus([&](ServiceStatus& status) {
    status.audioStatus = config().includeAudio ? "Remote audio unavailable" : "Audio off";
  });
  const std::string hostName = wire::readHelloName(hello);

  std::optional<PairingNonces> nonces;
  // The nonce is revealed and the pair passed on only when the Host's hello carried its own nonce;
  // otherwise pairingExchange gets an empty optional.
  if (const std::optional<PairingNonce> hostNonce = readPairingNonceMember(hello)) {
    nonces = PairingNonces{viewerNonce, *hostNonce};
    sendJson(wire::MessageType::PairingNonce, pairingNonceRevealPayload(viewerNonce));
  }
  pairingExchange(device_.device.deviceId, hostName, stop, nonces);

  sendJson(wire::MessageType::ConsentRequest, wire::consentRequestPayload(capabilities));
  const wire::Frame resultFrame = readFrame();
  if (!resultFrame.is(wire::MessageType::ConsentResult)) {
    throw std::runtime_error("Unexpected handshake message");
  }
  const wire::ConsentResult result = wire::readConsentResult(wire::parseJson(resultFrame.payload));
  const bool control = (result.granted & wire::kCapabilityControl) != 0;
  // Control must come with a nonzero epoch and view-only with epoch 0: control granted with epoch
  // 7 passes, control with epoch 0 or view-only with epoch 7 throws.
  if (control != (result.epoch != 0)) throw std::runtime_error("Invalid input authorization epoch");
  setInputEpoch(result.epoch);
  require(protocol().grantConsent(result.granted, error), error);
  // Audio starts only after consent has been granted.
  if (audioOffer_) startAudioClient();
}

// A channel that cannot be built is reported as unavailable and the session goes on; on either
// path the token is then wiped and the offer dropped, so each offer is used at most once.
void ViewerSession::startAudioClient() {
  try {
    setAudioChannel(std::make_unique<platform::audio::AudioChannel>(controlConnection(),
                                                                    /*isHost=*/false, identity()));
  } catch (const std::exception& failure) {
    // Audio is optional: video goes on without it.
    audioUnavailable(failure.what());
  }
  if (audioChannel()) startAudio(*audioOffer_);
  base::secureWipe(audioOffer_->token);
  audioOffer_.reset();
}

void ViewerSession::startVideo(std::stop_token /*stop*/) {
  // The offer is copied into the lambda, so the video thread never reads videoOffer_.
  const VideoOffer offer = videoOffer_;
  startVideoThread(
      [this, offer](std::stop_token own) {
        receiveVideo(
            controlSocket(), offer, own,
            [this](std::shared_ptr<const BgraImage> image) { presentImage(std::move(image)); },
            [this] { markStreamStarted(); }, config().logger);
      },
      "");
}

void ViewerSession::presentImage(std::shared_ptr<const BgraImage> image) {
  // The time is taken before updateStatus, so it is the arrival time of the picture; a null image
  // is skipped without being counted.
  const std::int64_t now = base::steadyNowNs();
  updateStatus([&](ServiceStatus&) {
    if (!image) return;
    ++decodedFrames_;
    decodedPtsNs_ = image->ptsNs;
    presentation_.push(std::move(image), now);
  });
}

void ViewerSession::takeDueImage(std::int64_t nowNs) {
  updateStatus([&](ServiceStatus&) {
    // imageShown_ stays true once set until resetLiveState clears it; it gates sendInput.
    if (presentation_.take(nowNs)) imageShown_ = true;
  });
}

void ViewerSession::addLiveFigures(ServiceStatus& status) const {
  ControlSession::addLiveFigures(status);
  status.latestImage = presentation_.shown();
  status.queuedImages = presentation_.size();
  status.decodedFrames = decodedFrames_;
  status.decodedPtsNs = decodedPtsNs_;
  status.stallRecoveries = presentation_.stallRecoveries();
  const auto clock = ping().peerClock();
  // Latency is filled in only when an image is shown and the ping has a peer clock; otherwise
  // hasLatency is left as it was.
  if (status.latestImage && clock) {
    status.latencyMs = displayLatencyMs(clock->hostClockMs, clock->arrivalNs,
                                        status.latestImage->ptsNs, base::steadyNowNs());
    status.hasLatency = true;
  }
}

void ViewerSession::resetLiveState() {
  presentation_.reset();
  imageShown_ = false;
}

bool ViewerSession::storeFrameSize(std::uint32_t width, std::uint32_t height) {
  // Returns queueFrameSize's result for a FrameSize frame that has 0 in its second field.
  return queueFrameSize(wire::Frame{wire::typeCode(wire::MessageType::FrameSize), 0,
                                    wire::buildFrameSize(width, height)});
}

void ViewerSession::sendInput(const NativeInput& event) {
  bool allowed = false;
  updateStatus([&](ServiceStatus& status) {
    // All three must hold, so input given before the first picture is shown, or without control,
    // is dropped without notice.
    allowed = status.streaming && status.canControl && imageShown_;
  });
  if (!allowed) return;
  NativeInput stamped = event;
  // Each event carries the input epoch received with consent.
  stamped.epoch = inputEpoch();
  std::string json;
  try {
    json = inputEventJson(stamped);
  } catch (const std::invalid_argument&) {
    return;  // a position that is not a number: nothing the Host could read
  }
  // Pointer moves pass true to queueMessage and every other input type passes false.
  queueMessage(wire::Frame{wire::typeCode(wire::MessageType::InputEvent), 0,
                           std::vector<std::uint8_t>(json.begin(), json.end())},
               event.type == kInputMove);
}

void ViewerSession::sendInputReset() {
  queueMessage(wire::Frame{wire::typeCode(wire::MessageType::InputReset), 0, {}}, false);
}

}  // namespace lumaro::remote
