#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <stop_token>
#include <string>
#include <thread>

#include "audio/audio_channel.h"
#include "audio/audio_offer.h"
#include "logging/buffered_logger.h"
#include "net/device_identity.h"
#include "net/tls_connection.h"
#include "session/control_queue.h"
#include "session/ping_tracker.h"
#include "session/service_config.h"
#include "session/session.h"
#include "video/viewer/presentation_queue.h"
#include "wire/frame.h"
#include "wire/message_type.h"
#include "wire/protocol_state.h"

namespace lumaro::remote {

// What both roles of a control session share once the Hello exchange is under way: the
// TLS connection, the protocol state machine, the pairing exchange, the stream start, the
// control loop with its supervisor, the failure path and the cleanup. HostSession and
// ViewerSession supply the negotiation and the video thread.
//
// Threads: the session thread runs run(): negotiate(), then the control loop, which only
// reads; the supervisor is the connection's one writer once streaming; the video thread
// runs the role's video worker. A stop of the session shuts the connection down, which
// ends a read in progress on any of them.
class ControlSession : public Session {
 public:
  static constexpr std::size_t kMaxControlPayload = wire::kDefaultPayloadLimit;

  ~ControlSession() override;

  // Viewer only, while streaming with control and once an image was shown: stamps the
  // session's epoch, writes the InputEvent and queues it, a move replacing the newest
  // unsent move. Dropped otherwise. Any thread.
  void sendInput(const NativeInput& event) override;
  // Viewer only, while streaming: queues an InputReset without coalescing.
  void sendInputReset() override;

 protected:
  ControlSession(int role, std::uint64_t serial, ServiceConfig config, bool peerTimestamps);

  // Handshake, pairing and consent, on the session thread; raises the failure's text.
  virtual void negotiate(std::stop_token stop) = 0;
  // After consent: accepts or opens the video connection and starts the video thread.
  virtual void startVideo(std::stop_token stop) = 0;
  // Cleanup's first media step: makes the video worker return (any thread).
  virtual void stopVideo() {}

  // Host input, on the session thread: an InputEvent once the stream has started (raises
  // to end the session), an InputReset, and at cleanup the release of everything held.
  virtual void injectInput(const wire::Frame& /*frame*/) {}
  virtual void resetInput() {}
  virtual void releaseInput() {}
  // The Host's cursor check, every 100 ms on the supervisor unless a session hook
  // replaces the checks; may send directly (sendFrame). Raises to end the session.
  virtual void pollCursor() {}

  // Installs the authenticated connection; from now on a stop of the session shuts it down.
  void adoptConnection(TlsConnection connection);
  // One frame of at most 262144 payload bytes from the connection (blocking).
  wire::Frame readFrame();
  // Sends one frame directly on the connection: the handshake, and the supervisor.
  void sendFrame(const wire::Frame& frame);
  void sendJson(wire::MessageType type, const std::string& json);

  // Pairing exchange with the peer's authenticated key; raises when it does not end paired.
  void pairingExchange(const std::string& peerId, const std::string& peerName,
                       std::stop_token stop);

  // Sets the status text and logs it.
  void setStatus(const std::string& text);
  // Records a failure unless the stop was already requested, then requests the stop.
  void failSession(const std::string& text);
  // Throws error (or the generic text for an empty one) unless ok.
  static void require(bool ok, const std::string& error);
  void log(LogCategory category, LogLevel level, const std::string& message) const;

  IdentityLocation identity() const { return {config_.dataDirectory, config_.identitySlot}; }
  // The control connection's socket; only once adoptConnection ran.
  const Socket& controlSocket() const;

  // Runs body on the video thread; a raised text fails the session, and a return while the
  // thread's own stop was not requested fails it with returnText (none when empty).
  void startVideoThread(std::function<void(std::stop_token)> body, std::string returnText);

  // The control connection; only once adoptConnection ran.
  const TlsConnection& controlConnection() const { return *connection_; }

  // After consent, on the session thread: sets "Connecting audio" and starts the audio
  // worker over audioChannel_ with a copy of the protocol state as it is now. offer is
  // the Host's (Viewer only). Cleanup stops and joins the worker, then releases the
  // channel.
  void startAudio(const platform::audio::AudioOffer& offer);
  // Ends the audio only, before it ran: logs the failure and shows it as the audio status.
  void audioUnavailable(const std::string& text);

  // Viewer: a decoded image enters the presentation queue (video thread).
  void presentImage(std::shared_ptr<const BgraImage> image);

  void addLiveFigures(ServiceStatus& status) const override;
  bool storeFrameSize(std::uint32_t width, std::uint32_t height) override;

  const ServiceConfig config_;
  wire::ProtocolState protocol_;
  ControlQueue queue_;
  PingTracker ping_;
  std::atomic<std::uint64_t> epoch_ = 0;
  std::atomic<bool> streamStarted_ = false;
  // The session's audio connection, when audio was negotiated; set on the session thread.
  std::unique_ptr<platform::audio::AudioChannel> audioChannel_;

 private:
  void run(std::stop_token stop) final;
  void startStream(std::stop_token stop);
  void controlLoop(std::stop_token stop);
  void handleMessage(const wire::Frame& frame);
  void supervise(std::stop_token stop);
  void cleanup();
  void closeConnection();

  // Set once on the session thread before any other thread of the session uses it.
  std::unique_ptr<TlsConnection> connection_;
  std::optional<std::stop_callback<std::function<void()>>> closeOnStop_;
  std::jthread videoThread_;
  std::jthread audioThread_;
  std::jthread pairingWatcher_;

  // Guarded by the session's mutex (used through updateStatus and addLiveFigures).
  mutable PresentationQueue presentation_;
  std::uint64_t decodedFrames_ = 0;
  std::uint64_t decodedPtsNs_ = 0;
  // The Viewer has had an image to show: input may go to the Host from then on.
  mutable bool imageShown_ = false;
};

}  // namespace lumaro::remote
