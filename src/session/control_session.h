#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <thread>

#include "audio/audio_channel.h"
#include "audio/audio_offer.h"
#include "logging/buffered_logger.h"
#include "net/device_identity.h"
#include "net/tls_connection.h"
#include "session/control_queue.h"
#include "session/pairing_exchange.h"
#include "session/ping_tracker.h"
#include "session/service_config.h"
#include "session/session.h"
#include "session/supervisor_schedule.h"
#include "wire/frame.h"
#include "wire/message_type.h"
#include "wire/protocol_state.h"

namespace lumaro::remote {

// What both roles of a control session share once the Hello exchange is under way: the
// TLS connection, the protocol state machine, the pairing exchange, the stream start, the
// control loop with its supervisor, the failure path and the cleanup. HostSession and
// ViewerSession supply the negotiation, the video thread and their own supervision.
//
// Threads: the session thread runs run(): negotiate(), then the control loop, which only
// reads; the supervisor is the connection's one writer once streaming; the video thread
// runs the role's video worker. A stop of the session shuts the connection down, which
// ends a read in progress on any of them.
class ControlSession : public Session {
 public:
  static constexpr std::size_t kMaxControlPayload = wire::kDefaultPayloadLimit;

 protected:
  ControlSession(SessionRole role, std::uint64_t serial, ServiceConfig config, bool peerTimestamps);

  // Handshake, pairing and consent, on the session thread; raises the failure's text.
  virtual void negotiate(std::stop_token stop) = 0;
  // After consent: accepts or opens the video connection and starts the video thread.
  virtual void startVideo(std::stop_token stop) = 0;
  // Cleanup's first media step: makes the video worker return (any thread).
  virtual void stopVideo() {}
  // The status text once the stream runs.
  virtual std::string streamingText() const = 0;

  // Host input, on the session thread: an InputEvent once the stream has started (raises
  // to end the session), an InputReset, and at cleanup the release of everything held.
  virtual void injectInput(const wire::Frame& /*frame*/) {}
  virtual void resetInput() {}
  virtual void releaseInput() {}
  // Adds the role's own entries to the supervisor's schedule, between the Ping and the
  // re-pin; their actions run on the supervisor, may send directly (sendFrame) and raise
  // to end the session. Called once, on the supervisor before its first turn.
  virtual void addSupervision(SupervisorSchedule& /*schedule*/) {}

  // Installs the authenticated connection; from now on a stop of the session shuts it down.
  void adoptConnection(TlsConnection connection);
  // One frame of at most 262144 payload bytes from the connection (blocking).
  wire::Frame readFrame();
  // Sends one frame directly on the connection: the handshake, and the supervisor.
  void sendFrame(const wire::Frame& frame);
  void sendJson(wire::MessageType type, const std::string& json);
  // Queues a message for the supervisor to send, a move (coalesceMove) replacing the
  // newest unsent move; an overflow ends the session with ControlQueue::kOverflowText.
  // Any thread.
  void queueMessage(const wire::Frame& frame, bool coalesceMove);
  // Puts a FrameSize message into the queue's slot, replacing one still waiting.
  bool queueFrameSize(const wire::Frame& frame);

  // One deadline for the whole handshake up to the pairing question, or up to consent
  // with a paired peer: a peer that trickles its messages cannot hold the session for
  // longer, whatever each read's own limit. On time-out the session fails with
  // kHandshakeTimeoutText. The session thread starts it; the pairing question or the
  // role (endHandshakeDeadline) ends it, and so does cleanup.
  static constexpr const char* kHandshakeTimeoutText = "Handshake timed out (10 seconds)";
  void startHandshakeDeadline();
  void endHandshakeDeadline();

  // Pairing exchange with the peer's authenticated key; raises when it does not end paired.
  // nonces: those of the commitment extension when both sides took part.
  void pairingExchange(const std::string& peerId, const std::string& peerName, std::stop_token stop,
                       const std::optional<PairingNonces>& nonces = std::nullopt);

  // Sets the status text and logs it.
  void setStatus(const std::string& text);
  // Records a failure unless the stop was already requested, then requests the stop.
  void failSession(const std::string& text);
  // Throws error (or the generic text for an empty one) unless ok.
  static void require(bool ok, const std::string& error);
  void log(LogCategory category, LogLevel level, const std::string& message) const;

  const ServiceConfig& config() const { return config_; }
  IdentityLocation identity() const { return {config_.dataDirectory, config_.identitySlot}; }
  // The protocol state machine; the session thread only.
  wire::ProtocolState& protocol() { return protocol_; }
  const PingTracker& ping() const { return ping_; }
  // The input epoch of consent (0 without control); set on the session thread.
  std::uint64_t inputEpoch() const { return epoch_.load(); }
  void setInputEpoch(std::uint64_t epoch) { epoch_ = epoch; }
  // From now on InputEvents reach injectInput (the video stream has started).
  void markStreamStarted() { streamStarted_ = true; }

  // The control connection's socket; only once adoptConnection ran.
  const Socket& controlSocket() const;
  // The control connection; only once adoptConnection ran.
  const TlsConnection& controlConnection() const { return *connection_; }

  // Runs body on the video thread; a raised text fails the session, and a return while the
  // thread's own stop was not requested fails it with returnText (none when empty).
  void startVideoThread(std::function<void(std::stop_token)> body, std::string returnText);

  // The session's audio connection, when audio was negotiated; set and used on the
  // session thread, released at cleanup after the audio worker ended.
  void setAudioChannel(std::unique_ptr<platform::audio::AudioChannel> channel);
  platform::audio::AudioChannel* audioChannel() const { return audioChannel_.get(); }
  // After consent, on the session thread: sets "Connecting audio" and starts the audio
  // worker over the audio channel with a copy of the protocol state as it is now. offer is
  // the Host's (Viewer only). Cleanup stops and joins the worker, then releases the
  // channel.
  void startAudio(const platform::audio::AudioOffer& offer);
  // Ends the audio only, before it ran: logs the failure and shows it as the audio status.
  void audioUnavailable(const std::string& text);

  // Part of cleanup's last step, under the session's mutex: the role's own live figures
  // go back to how they were before the session ran.
  virtual void resetLiveState() {}

  // The control round-trip time; the Viewer adds its presentation figures.
  void addLiveFigures(ServiceStatus& status) const override;

 private:
  void run(std::stop_token stop) final;
  void startStream(std::stop_token stop);
  void controlLoop(std::stop_token stop);
  void handleMessage(const wire::Frame& frame);
  void supervise(std::stop_token stop);
  // On the supervisor, once the user ended the running session: sends Disconnect and
  // waits a little for the peer to close the connection (own: the supervisor's stop).
  void sayDisconnect(std::stop_token own);
  void repin();
  void sendQueued(std::stop_token stop);
  void cleanup();
  // The session's stop: shuts the connection down and closes the queue, or, for a
  // running session the user ended, leaves that to the supervisor after its Disconnect.
  void stopConnection();
  void closeConnection();

  const ServiceConfig config_;
  wire::ProtocolState protocol_;
  ControlQueue queue_;
  PingTracker ping_;
  std::atomic<std::uint64_t> epoch_ = 0;
  std::atomic<bool> streamStarted_ = false;
  // The supervisor runs (or ran): from then on it closes the connection on every path.
  std::atomic<bool> supervisorStarted_ = false;
  std::unique_ptr<platform::audio::AudioChannel> audioChannel_;

  // Set once on the session thread before any other thread of the session uses it.
  std::unique_ptr<TlsConnection> connection_;
  std::optional<std::stop_callback<std::function<void()>>> closeOnStop_;
  std::unique_ptr<PairingExchange> pairing_;
  std::jthread handshakeDeadline_;
  std::jthread videoThread_;
  std::jthread audioThread_;
};

}  // namespace lumaro::remote
