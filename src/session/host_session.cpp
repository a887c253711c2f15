/*
 * Runs the Host half of one accepted control connection. negotiate comes first: it moves the
 * socket into TLS, reads the Viewer's ClientHello, answers with a ServerHello that carries the
 * video offer (plus audio and pairing-nonce members when asked), runs pairing, then reads the
 * ConsentRequest. It grants only what both the request and the hello named, and draws an input
 * epoch only when control is granted. startVideo then accepts the video connection and streams on
 * a thread of its own. injectInput, resetInput and releaseInput drive the injector built during
 * consent, and addSupervision registers periodic desktop and cursor checks that report failure by
 * throwing.
 */
#include "session/host_session.h"

#include <array>
#include <cstring>
#include <stdexcept>
#include <utility>

#include "base/secure_random.h"
#include "base/secure_wipe.h"
#include "input/input_event_json.h"
#include "net/routes.h"
#include "session/pairing_commitment_members.h"
#include "video/host/desktop_streamer.h"
#include "video/host/session_snapshot.h"
#include "video/video_hello_members.h"
#include "wire/control_messages.h"
#include "wire/json_reader.h"

namespace lumaro::remote {
namespace {

// Copies the protocol state once, narrowing its enums to bytes, so the video thread works from the
// state as it was when the stream started, not from later changes.
SessionSnapshot snapshotOf(const wire::ProtocolState& state) {
  SessionSnapshot snapshot;
  snapshot.role = static_cast<std::uint8_t>(state.role());
  snapshot.state = static_cast<std::uint8_t>(state.state());
  snapshot.streamPhase = static_cast<std::uint8_t>(state.streamPhase());
  snapshot.inputState = state.inputState();
  snapshot.requested = state.requested();
  snapshot.granted = state.granted();
  snapshot.secured = state.secured();
  snapshot.paired = state.paired();
  snapshot.peerId = state.peerId();
  snapshot.reason = state.reason();
  return snapshot;
}

// Folds 8 random bytes into one number, first byte highest: bytes 00 00 00 00 00 00 01 02 give
// 0x0102. Zero is refused because negotiate and injectInput use epoch 0 to mean that no control
// was granted.
std::uint64_t drawInputEpoch() {
  std::array<std::uint8_t, 8> bytes{};
  if (!base::fillSecureRandom(bytes)) throw std::runtime_error("Cannot generate input epoch");
  std::uint64_t epoch = 0;
  for (const std::uint8_t byte : bytes) epoch = (epoch << 8) | byte;
  if (epoch == 0) throw std::runtime_error("Cannot generate input epoch");
  return epoch;
}

// How often the supervisor checks the input desktop and polls the cursor.
constexpr std::int64_t kDesktopCheckIntervalMs = 500;
constexpr std::int64_t kCursorPollIntervalMs = 100;

}  // namespace

// The socket stays idle in socket_ until negotiate hands it to TLS.
HostSession::HostSession(std::uint64_t serial, ServiceConfig config, Socket socket)
    : ControlSession(SessionRole::Host, serial, std::move(config), false),
      socket_(std::move(socket)) {}

void HostSession::negotiate(std::stop_token stop) {
  // The deadline covers TLS, the hellos and pairing, and ends only when the ConsentRequest has
  // arrived.
  startHandshakeDeadline();
  // Pinned to the interface that carries it before anything is read, so the session's
  // traffic, and its video channel, stay on the Viewer's link.
  pinSocketToInterface(socket_, connectedInterface(socket_));
  std::string error;
  // The socket is moved into TLS here, so socket_ holds nothing afterwards.
  auto connection = TlsConnection::acceptTls(std::move(socket_), identity(), stop, error);
  require(connection.has_value(), error);
  adoptConnection(std::move(*connection));

  const wire::Frame helloFrame = readFrame();
  if (!helloFrame.is(wire::MessageType::ClientHello)) {
    throw std::runtime_error("Unexpected handshake message");
  }
  const wire::JsonValue hello = wire::parseJson(helloFrame.payload);
  const wire::HelloIdentity peer = wire::readHelloIdentity(hello);
  // A ClientHello that carries this device's own id is refused, so the Host never pairs with
  // itself.
  if (peer.deviceId == config().deviceId) throw std::runtime_error("Refusing own device identity");
  const ViewerVideoRequest request = readViewerVideoRequest(hello);
  const std::optional<PairingCommitment> commitment = readPairingCommitmentMember(hello);
  // Kept for startVideo, which passes them to streamDesktop as the target display, the network
  // kind and capture on damage.
  viewerDisplay_ = request.display;
  viewerNetwork_ = request.network;
  viewerLowLatency_ = request.lowLatency;

  // The protocol state must begin as Host for this peer before it can record the secured
  // transport.
  require(protocol().begin(wire::ProtocolRole::Host, peer.deviceId, peer.capabilities, error),
          error);
  require(protocol().secureTransport(error), error);

  // The channel must exist before the ServerHello, which carries its offerEndpoint.
  videoChannel_ = std::make_unique<PlainVideoChannel>(controlSocket());
  videoChannel_->setRefusalLog(
      [this](const std::string& line) { log(LogCategory::ImageStream, LogLevel::Warning, line); });
  // Audio is set up only when the Viewer's hello asks for it with a true audioRequested member.
  if (const auto* audio = hello.optionalMember("audioRequested"); audio && audio->asBool()) {
    // Audio is optional: a Host that cannot listen for it shares video without it.
    try {
      setAudioChannel(std::make_unique<platform::audio::AudioChannel>(controlConnection(),
                                                                      /*isHost=*/true, identity()));
      audioChannel()->setRefusalLog(
          [this](const std::string& line) { log(LogCategory::Audio, LogLevel::Warning, line); });
      log(LogCategory::Audio, LogLevel::Info,
          "Audio listener ready: port=" + std::to_string(audioChannel()->port()));
    } catch (const std::exception& failure) {
      log(LogCategory::Audio, LogLevel::Warning, failure.what());
    }
  }

  std::string helloStart = wire::beginHelloDocument(config().deviceId, config().deviceName,
                                                    wire::kCapabilityViewAndControl);
  // The Host's nonce is drawn only after the Viewer committed to its own.
  std::optional<PairingNonce> hostNonce;
  // A nonce is added only when the Viewer sent a pairing commitment; without one, pairing runs
  // with no nonces.
  if (commitment) {
    hostNonce = drawPairingNonce();
    helloStart += pairingNonceMember(*hostNonce);
  }
  std::string audioMembers =
      audioChannel() ? audioChannel()->writeAudioOffer() : platform::audio::audioDisabledMember();
  std::string serverHello =
      writeHostVideoOffer(helloStart, videoChannel_->offerEndpoint(),
                          static_cast<bool>(config().frameSizeHandler), audioMembers);
  // The audio members are wiped once they are copied into the hello, and the hello is wiped after
  // sending on both the normal path and the exception path.
  base::secureWipe(audioMembers);
  try {
    sendJson(wire::MessageType::ServerHello, serverHello);
  } catch (...) {
    base::secureWipe(serverHello);
    throw;
  }
  base::secureWipe(serverHello);

  std::optional<PairingNonces> nonces;
  // The reveal is read only with a commitment, and is checked against that commitment and the
  // Host's own nonce.
  if (commitment) nonces = readPairingNonceReveal(readFrame(), *commitment, *hostNonce);
  pairingExchange(peer.deviceId, peer.name, stop, nonces);

  const wire::Frame consentFrame = readFrame();
  if (!consentFrame.is(wire::MessageType::ConsentRequest)) {
    throw std::runtime_error("Unexpected handshake message");
  }
  // From here on, consent is not bounded by the handshake deadline.
  endHandshakeDeadline();
  // Requested capabilities are masked by those announced in the hello, so consent cannot widen the
  // hello: a View hello with a View-and-Control request grants View only.
  const std::uint32_t granted =
      wire::readCapabilities(wire::parseJson(consentFrame.payload)) & peer.capabilities;
  // The epoch is nonzero exactly when the control bit survives the mask.
  const std::uint64_t epoch = (granted & wire::kCapabilityControl) != 0 ? drawInputEpoch() : 0;
  setInputEpoch(epoch);
  // Host input, the input desktop and the injector exist only with control. The injector calls
  // input_ through a raw pointer, which stays valid because the header declares injector_ after
  // input_, so it is destroyed first.
  if (epoch != 0) {
    input_ = openHostInput();
    inputDesktop_ = openInputDesktop();
    injector_ = std::make_unique<InputInjector>(
        [input = input_.get()](std::span<const InjectionStep> steps) { input->inject(steps); });
    injector_->authorize(epoch);
  }
  // The protocol records the grant before the Viewer learns of it in the ConsentResult.
  require(protocol().grantConsent(granted, error), error);
  sendJson(wire::MessageType::ConsentResult, wire::consentResultPayload(granted, epoch));
  // Audio starts only after consent has been sent, and only if its channel was set up during the
  // hello.
  if (audioChannel()) startAudio(platform::audio::AudioOffer{});
}

void HostSession::startVideo(std::stop_token stop) {
  // With a session hook, the screen saver is left alone.
  if (!config().sessionHook) screenSaverHold_ = holdScreenSaver();
  const SessionSnapshot snapshot = snapshotOf(protocol());
  // The video connection is accepted before the stream is marked as started.
  videoChannel_->accept(snapshot, stop);
  markStreamStarted();
  PlainVideoChannel& channel = *videoChannel_;
  if (config().videoHook) {
    // The thread holds a reference to the channel, so videoChannel_ must outlive the thread;
    // stopVideo only closes it and never resets it.
    startVideoThread([this, &channel, snapshot](
                         std::stop_token own) { config().videoHook(channel, snapshot, own); },
                     "Video stream stopped");
    return;
  }
  startVideoThread(
      [this, &channel, snapshot](std::stop_token own) {
        StreamDesktopOptions options;
        options.snapshot = snapshot;
        options.logger = config().logger;
        // Round-trip time is read from the ping each time the streamer asks, not captured once.
        options.rttProvider = [this] { return ping().rttMs(); };
        options.viewerDisplay = viewerDisplay_;
        options.viewerNetwork = viewerNetwork_;
        options.captureOnDamage = viewerLowLatency_;
        options.channelAccepted = true;
        streamDesktop(channel, own, options);
      },
      "Video stream stopped");
}

void HostSession::stopVideo() {
  if (videoChannel_) videoChannel_->close();
  screenSaverHold_.reset();
}

void HostSession::injectInput(const wire::Frame& frame) {
  // Every event is parsed, so a malformed one ends the session also without control;
  // without control the input gate stays closed and the event goes no further.
  const auto event = parseInputEvent(frame.payload);
  if (!injector_ || injector_->epoch() == 0) return;
  // Without a session hook, input reaching a desktop other than the default one ends the session
  // instead of being injected.
  if (!config().sessionHook && !inputDesktop_->isDefault()) {
    throw std::runtime_error("Desktop protected; HID stopped");
  }
  // Stale epochs, unknown keys and buttons are dropped by the injector.
  injector_->apply(event);
}

void HostSession::resetInput() {
  // releaseAll lets go of held keys and buttons, while revoke in releaseInput withdraws the
  // injector's authorization.
  if (injector_) injector_->releaseAll();
}

void HostSession::releaseInput() {
  if (injector_) injector_->revoke();
}

void HostSession::addSupervision(SupervisorSchedule& schedule) {
  // A session hook takes the place of both the desktop check and the cursor poll.
  if (config().sessionHook) {
    schedule.add(kDesktopCheckIntervalMs, [this](std::int64_t) { config().sessionHook(); });
    return;
  }
  // The input desktop is opened anew on each check, and any failure becomes a single stop message.
  schedule.add(kDesktopCheckIntervalMs, [](std::int64_t) {
    try {
      openInputDesktop()->check();
    } catch (const std::exception&) {
      throw std::runtime_error("Desktop locked or protected; session stopped");
    }
  });
  schedule.add(kCursorPollIntervalMs, [this](std::int64_t) { pollCursor(); });
}

void HostSession::pollCursor() {
  // The cursor capture is opened lazily on the supervisor's first poll, so it lives on that
  // thread.
  if (!cursorPoll_) cursorPoll_ = std::make_unique<CursorPoll>(openCursorCapture());
  // A frame is sent only when poll returns a payload.
  if (auto payload = cursorPoll_->poll()) {
    sendFrame(wire::Frame{wire::typeCode(wire::MessageType::CursorShape), 0, std::move(*payload)});
  }
}

}  // namespace lumaro::remote
