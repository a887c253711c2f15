#include "session/control_session.h"

#include <chrono>
#include <exception>
#include <stdexcept>
#include <utility>

#include "base/steady_time.h"
#include "base/stop_aware_sleep.h"
#include "desktop/input_desktop.h"
#include "input/cursor_png.h"
#include "net/routes.h"
#include "net/tls_frame_reader.h"
#include "session/control_message_rules.h"
#include "session/host_event_report.h"
#include "session/session_audio.h"
#include "wire/control_messages.h"
#include "wire/cursor_shape_packet.h"
#include "wire/frame_codec.h"
#include "wire/frame_size_packet.h"

namespace lumaro::remote {
namespace {

constexpr const char* kGenericFailure = "Session operation failed";
constexpr const char* kUnexpectedFailure = "Unexpected native failure";

// The text of the exception being handled; for a catch (...) block.
std::string currentFailureText() {
  try {
    throw;
  } catch (const std::exception& error) {
    return error.what();
  } catch (...) {
    return kUnexpectedFailure;
  }
}

wire::ProtocolRole protocolRole(SessionRole role) {
  return role == SessionRole::Host ? wire::ProtocolRole::Host : wire::ProtocolRole::Viewer;
}

// The handshake before the pairing question (or consent) as a whole.
constexpr auto kHandshakeLimit = std::chrono::seconds(10);

// How often the supervisor checks that the connection's interface still carries it.
constexpr std::int64_t kRepinIntervalMs = 1000;

// After its Disconnect the session waits this long for the peer to close the connection,
// so that the peer reads the message before it sees any of the session's connections go.
constexpr auto kDisconnectLinger = std::chrono::seconds(2);

}  // namespace

ControlSession::ControlSession(SessionRole role, std::uint64_t serial, ServiceConfig config,
                               bool peerTimestamps)
    : Session(role, serial), config_(std::move(config)), ping_(peerTimestamps) {}

void ControlSession::log(LogCategory category, LogLevel level, const std::string& message) const {
  if (config_.logger) config_.logger->log(category, level, message);
}

void ControlSession::require(bool ok, const std::string& error) {
  if (!ok) throw std::runtime_error(error.empty() ? kGenericFailure : error);
}

void ControlSession::setStatus(const std::string& text) {
  setStatusText(text);
  log(LogCategory::Network, LogLevel::Info, text);
}

void ControlSession::failSession(const std::string& text) {
  const std::string message = text.empty() ? kGenericFailure : text;
  if (endWithStatus(message)) {
    log(LogCategory::Network, LogLevel::Info, message);
    log(LogCategory::Session, LogLevel::Error, message);
  }
  requestStop();
}

// ---------------------------------------------------------------------------------------
// The connection

void ControlSession::adoptConnection(TlsConnection connection) {
  connection_ = std::make_unique<TlsConnection>(std::move(connection));
  // A stop from any thread (disconnect, Host mode off, a failure) ends the connection.
  closeOnStop_.emplace(stopToken(), std::function<void()>([this] { stopConnection(); }));
}

void ControlSession::stopConnection() {
  // A running session that the user ends tells the peer first: the supervisor, the
  // connection's one writer, sends the Disconnect and then closes the connection itself.
  if (endedByUser() && supervisorStarted_.load()) {
    queue_.close();
    return;
  }
  closeConnection();
}

void ControlSession::closeConnection() {
  queue_.close();
  if (connection_) connection_->close();
}

const Socket& ControlSession::controlSocket() const { return connection_->socket(); }

void ControlSession::queueMessage(const wire::Frame& frame, bool coalesceMove) {
  if (queue_.enqueue(frame, coalesceMove) == ControlQueue::EnqueueResult::Overflow) {
    endWithStatus(ControlQueue::kOverflowText);
    requestStop();
  }
}

bool ControlSession::queueFrameSize(const wire::Frame& frame) {
  return queue_.replaceFrameSize(frame);
}

wire::Frame ControlSession::readFrame() { return readTlsFrame(*connection_, kMaxControlPayload); }

void ControlSession::sendFrame(const wire::Frame& frame) {
  const std::vector<std::uint8_t> bytes = wire::encode(frame);
  std::string error;
  if (!connection_->writeAll(bytes, error)) {
    throw std::runtime_error(error.empty() ? kPeerDisconnected : error);
  }
}

void ControlSession::sendJson(wire::MessageType type, const std::string& json) {
  sendFrame(
      wire::Frame{wire::typeCode(type), 0, std::vector<std::uint8_t>(json.begin(), json.end())});
}

void ControlSession::startHandshakeDeadline() {
  handshakeDeadline_ = std::jthread([this](std::stop_token own) {
    // The failure's stop shuts the connection down, which ends the read in progress.
    if (base::sleepFor(kHandshakeLimit, own)) failSession(kHandshakeTimeoutText);
  });
}

void ControlSession::endHandshakeDeadline() {
  if (!handshakeDeadline_.joinable()) return;
  handshakeDeadline_.request_stop();
  handshakeDeadline_.join();
}

void ControlSession::pairingExchange(const std::string& peerId, const std::string& peerName,
                                     std::stop_token stop,
                                     const std::optional<PairingNonces>& nonces) {
  pairing_ =
      std::make_unique<PairingExchange>(*this, *connection_, protocol_, config_,
                                        [this](const std::string& text) { failSession(text); });
  // The user's question has a limit of its own.
  pairing_->onQuestion([this] { endHandshakeDeadline(); });
  pairing_->run(peerId, peerName, stop, nonces);
}

// ---------------------------------------------------------------------------------------
// The session thread

void ControlSession::run(std::stop_token stop) {
  try {
    negotiate(stop);
    startStream(stop);
  } catch (const std::exception& error) {
    failSession(error.what());
  } catch (...) {
    failSession(kUnexpectedFailure);
  }
  cleanup();
}

void ControlSession::startStream(std::stop_token stop) {
  startVideo(stop);
  std::string error;
  require(protocol_.negotiateChannels(error), error);
  require(protocol_.startStream(error), error);
  const bool control = (protocol_.granted() & wire::kCapabilityControl) != 0;
  if (control) require(protocol_.allowInput(1, error), error);
  queue_.open();
  const std::string text = streamingText();
  // A video thread that already failed (or a disconnect) has set why the session ends;
  // the stream's start must not cover that text up.
  const bool running = updateWhileRunning([&](ServiceStatus& status) {
    status.streaming = true;
    status.canControl = control;
    status.status = text;
  });
  if (running) {
    log(LogCategory::Network, LogLevel::Info, text);
    if (role() == SessionRole::Host) reportHostEvent(config_, HostEvent::ConnectionSuccess);
  }
  // A stop that came while the status changed must not leave the queue open.
  if (stop.stop_requested()) closeConnection();
  controlLoop(stop);
}

void ControlSession::controlLoop(std::stop_token stop) {
  ping_.start(base::steadyNowMs());
  supervisorStarted_ = true;
  std::jthread supervisor([this](std::stop_token own) {
    try {
      supervise(own);
      if (endedByUser() && !own.stop_requested()) sayDisconnect(own);
    } catch (const std::exception& error) {
      failSession(error.what());
    } catch (...) {
      failSession(kUnexpectedFailure);
    }
    closeConnection();
  });
  try {
    while (!stop.stop_requested()) handleMessage(readFrame());
  } catch (...) {
    // The read's 15 s limit can only run out once the Pong limit has too (a Pong is
    // data): a silent peer is reported as the missed Pongs, whichever thread saw it first.
    const bool silentPeer = base::steadyNowMs() - ping_.lastPongMs() >= PingTracker::kPongLimitMs;
    failSession(silentPeer ? PingTracker::kTimeoutText : currentFailureText());
  }
  closeConnection();
  supervisor.request_stop();
  supervisor.join();
}

void ControlSession::handleMessage(const wire::Frame& frame) {
  const wire::ProtocolRole ownRole = protocolRole(role());
  switch (classifyControlMessage(ownRole, frame, static_cast<bool>(config_.frameSizeHandler))) {
    case ControlAction::CursorShape: {
      wire::CursorShapePacket packet;
      std::string error;
      require(wire::parseCursorShape(frame.payload, packet, error), error);
      auto cursor = std::make_shared<const CursorImage>(decodeCursorShape(packet));
      updateStatus([&](ServiceStatus& status) { status.cursor = std::move(cursor); });
      break;
    }
    case ControlAction::FrameSize: {
      wire::FrameSize size;
      std::string error;
      require(wire::parseFrameSize(frame.payload, size, error), error);
      config_.frameSizeHandler(size.width, size.height);
      break;
    }
    case ControlAction::InputEvent:
      if (streamStarted_.load()) injectInput(frame);
      break;
    case ControlAction::InputReset:
      resetInput();
      break;
    case ControlAction::Ping:
      // A Pong that finds the queue full ends the session like any other overflow.
      queueMessage(ping_.onPing(frame.payload, base::steadyNowNs()), false);
      break;
    case ControlAction::Pong:
      ping_.onPong(frame.payload, base::steadyNowMs());
      break;
    case ControlAction::Disconnect:
      setStatus("Disconnected by remote device");
      requestStop();
      break;
  }
}

void ControlSession::supervise(std::stop_token stop) {
  SupervisorSchedule schedule;
  schedule.add(0, [this](std::int64_t now) {
    if (ping_.timedOut(now)) throw std::runtime_error(PingTracker::kTimeoutText);
    if (auto ping = ping_.pingDue(now)) sendFrame(*ping);
  });
  addSupervision(schedule);
  schedule.add(kRepinIntervalMs, [this](std::int64_t) { repin(); });
  while (!stop.stop_requested() && !stopRequested()) {
    schedule.runDue(base::steadyNowMs());
    sendQueued(stop);
  }
}

void ControlSession::sayDisconnect(std::stop_token own) {
  sendFrame(wire::Frame{wire::typeCode(wire::MessageType::Disconnect), 0, {}});
  log(LogCategory::Network, LogLevel::Info, "Disconnect sent");
  // The peer closes on reading it, which ends the control loop, which stops this wait.
  base::sleepFor(kDisconnectLinger, own);
}

void ControlSession::repin() {
  // The socket was pinned when the connection was made and cannot move; what can change
  // is its interface going away or down, which ends the session.
  const Socket& socket = controlSocket();
  const std::uint32_t carrier = connectedInterface(socket);
  std::uint32_t pinned = 0;
  if (socket.pinnedInterface(pinned) != 0 || pinned != carrier) {
    throw RouteError("Cannot pin IPv6 socket to Control interface");
  }
}

void ControlSession::sendQueued(std::stop_token stop) {
  const auto message = queue_.waitAndTake(stop, std::chrono::milliseconds(5));
  if (!message) return;
  sendFrame(*message);
  if (!message->is(wire::MessageType::FrameSize)) return;
  wire::FrameSize size;
  std::string ignored;
  if (wire::parseFrameSize(message->payload, size, ignored)) {
    log(LogCategory::ImageStream, LogLevel::Info,
        "Viewer FrameSize sent: contentPixels=" + std::to_string(size.width) + "x" +
            std::to_string(size.height));
  }
}

// ---------------------------------------------------------------------------------------
// Video

void ControlSession::startVideoThread(std::function<void(std::stop_token)> body,
                                      std::string returnText) {
  videoThread_ = std::jthread(
      [this, body = std::move(body), returnText = std::move(returnText)](std::stop_token own) {
        try {
          body(own);
          if (own.stop_requested() || returnText.empty()) return;
          failSession(returnText);
        } catch (const std::exception& error) {
          failSession(error.what());
        } catch (...) {
          failSession(kUnexpectedFailure);
        }
        closeConnection();
      });
}

// ---------------------------------------------------------------------------------------
// Audio

void ControlSession::startAudio(const platform::audio::AudioOffer& offer) {
  updateStatus([](ServiceStatus& status) { status.audioStatus = "Connecting audio"; });
  platform::audio::AudioChannel& channel = *audioChannel_;
  audioThread_ =
      std::jthread([this, &channel, snapshot = protocol_,
                    offer = platform::audio::AudioOffer(offer)](std::stop_token) mutable {
        // The session's own stop ends the audio; the thread's stop only joins it.
        runSessionAudio(*this, config_, channel, snapshot, offer, stopToken());
      });
}

void ControlSession::setAudioChannel(std::unique_ptr<platform::audio::AudioChannel> channel) {
  audioChannel_ = std::move(channel);
}

void ControlSession::audioUnavailable(const std::string& text) {
  log(LogCategory::Audio, LogLevel::Warning, "Audio stopped; video and HID continue: " + text);
  updateStatus([&](ServiceStatus& status) { status.audioStatus = "Audio unavailable: " + text; });
}

void ControlSession::addLiveFigures(ServiceStatus& status) const {
  status.controlRttMs = ping_.rttMs();
}

// ---------------------------------------------------------------------------------------
// Cleanup

void ControlSession::cleanup() {
  requestStop();
  endHandshakeDeadline();
  closeConnection();
  stopVideo();
  releaseInput();
  if (videoThread_.joinable()) {
    videoThread_.request_stop();
    videoThread_.join();
  }
  // The session's stop, requested above, has shut the audio connection down.
  if (audioThread_.joinable()) audioThread_.join();
  audioChannel_.reset();
  pairing_.reset();
  queue_.close();
  epoch_ = 0;
  streamStarted_ = false;
  finish([this](ServiceStatus& status) {
    status.busy = false;
    status.streaming = false;
    status.canControl = false;
    status.frameSizeSupported = false;
    status.pairing.reset();
    status.latestImage.reset();
    status.cursor.reset();
    resetLiveState();
  });
}

}  // namespace lumaro::remote
