#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <stop_token>
#include <string>

#include "audio/audio_offer.h"
#include "net/device_identity.h"
#include "net/ipv6_endpoint.h"
#include "net/key_hash.h"
#include "net/socket.h"
#include "net/tls_connection.h"
#include "net/tls_stream.h"
#include "wire/frame.h"
#include "wire/protocol_state.h"

namespace lumaro::remote::platform::audio {

// The audio connection of one session: a second TCP connection between the control
// connection's two addresses, over its interface, secured by TLS with the same device
// identities and tied to the session by a single-use 32-byte token that the Host
// offers inside the control connection. Carries AudioConfiguration (37) and AudioFrame
// (38) only.
//
// Life: created (the Host listens at once) -> authenticate() once -> receive() /
// sendFrame() -> shutdown() -> destroyed. A failed authenticate() leaves the channel
// unusable, and the Host's listener is gone after its first accept attempt, so no
// second connection is ever accepted.
//
// Threads: the session's audio worker calls authenticate(), receive() and sendFrame();
// shutdown() may come from any thread at any time and only clears a flag and shuts the
// socket down, so it never waits for a reader or writer. Every failure raises
// std::runtime_error with the designed text (socket steps as text + " (errno=N)").
class AudioChannel {
 public:
  static constexpr std::size_t kMaxAudioPayload = 524288;

  // Reads the control connection's local and peer address and its interface; a Host
  // also opens its listener beside the control connection and draws the token.
  // The control connection is only read here, never kept.
  AudioChannel(const TlsConnection& control, bool isHost, IdentityLocation identity);
  ~AudioChannel();
  AudioChannel(const AudioChannel&) = delete;
  AudioChannel& operator=(const AudioChannel&) = delete;

  // Host: the audio members of the ServerHello (port and token); the caller owns the
  // text, which holds the token.
  std::string writeAudioOffer() const;
  // Host: the listener's port.
  std::uint16_t port() const { return port_; }

  // Accepts (Host) or makes (Viewer, to offer.port) the one audio connection within
  // 10 s, checks that it joins the control connection's addresses and interface, runs
  // TLS with the device identity, requires the peer's key to be the control peer's,
  // and exchanges the token and the acknowledgement. snapshot is the session's state
  // when the worker started. A stop on stop cancels it.
  void authenticate(const wire::ProtocolState& snapshot, const AudioOffer& offer,
                    std::stop_token stop);

  // One frame of type 37 or 38; blocks until one arrives, the peer closes or
  // shutdown() is called.
  wire::Frame receive();
  // Writes one frame of type 37 or 38; fails about 1 s after the peer stops reading.
  void sendFrame(const wire::Frame& frame);
  // Any thread, any number of times.
  void shutdown();
  // Host: receives one line for each connection from another address that the listener
  // closed while it waited for the Viewer's. Before authenticate().
  void setRefusalLog(std::function<void(const std::string&)> log) { refusedLog_ = std::move(log); }

 private:
  void openListener();
  void authenticateOnce(const wire::ProtocolState& snapshot, const AudioOffer& offer,
                        const std::stop_token& stop);
  Socket acceptConnection(std::chrono::steady_clock::time_point deadline,
                          const std::stop_token& stop);
  Socket connectToHost(const AudioOffer& offer, std::chrono::steady_clock::time_point deadline,
                       const std::stop_token& stop);
  void waitReady(const Socket& socket, SocketEvent event,
                 std::chrono::steady_clock::time_point deadline, const std::stop_token& stop);
  void secure(const std::stop_token& stop, const AudioOffer& offer);
  void readExact(std::span<std::uint8_t> bytes);
  void writeAll(std::span<const std::uint8_t> bytes);
  void replaceSocket(Socket socket);

  const bool isHost_;
  Ipv6Endpoint controlLocal_;
  Ipv6Endpoint controlPeer_;
  std::uint32_t interfaceIndex_ = 0;
  KeyHash controlPeerKeyHash_{};
  std::uint16_t port_ = 0;
  std::array<std::uint8_t, 32> token_{};
  bool used_ = false;
  bool authenticated_ = false;
  std::atomic<bool> keepReading_{true};

  // Guards which descriptor socket_ holds against a shutdown from another thread.
  std::mutex socketMutex_;
  Socket socket_;
  TlsStream stream_;
  std::function<void(const std::string&)> refusedLog_;
};

}  // namespace lumaro::remote::platform::audio
