/*
 * Sets up and runs the audio connection beside an IPv6 control connection. The constructor
 * captures the control endpoints, the interface and the peer key hash, and a Host opens a
 * nonblocking listener at once. authenticate() runs a single attempt: the Host accepts or the
 * Viewer connects under one deadline, then secure() starts TLS, compares the peer key and trades
 * the token for the acknowledgement. socket_ is swapped through replaceSocket() from listener to
 * connecting socket to connection, so shutdown() can cut whichever one is current from another
 * thread. receive() and sendFrame() refuse to run until authenticated_ is set.
 */
#include "audio/audio_channel.h"

#include <chrono>
#include <stdexcept>
#include <utility>

#include "audio/audio_channel_binding.h"
#include "base/secure_random.h"
#include "base/secure_wipe.h"
#include "net/routes.h"
#include "net/socket_error.h"
#include "net/tls_frame_reader.h"
#include "wire/frame_codec.h"

namespace lumaro::remote::platform::audio {
namespace {

using Clock = std::chrono::steady_clock;

// Bounds only the accept or connect wait; the TLS handshake and token exchange in secure() are not
// measured against it.
constexpr auto kConnectDeadline = std::chrono::seconds(10);
constexpr auto kWaitStep = std::chrono::milliseconds(50);
constexpr auto kSendTimeout = std::chrono::milliseconds(1000);
constexpr const char* kChannelFailed = "Audio channel failed";

// An empty text, such as a stream call that failed without filling its error, falls back to
// kChannelFailed, so no exception carries an empty message.
[[noreturn]] void raise(const std::string& text) {
  throw std::runtime_error(text.empty() ? kChannelFailed : text);
}

// Step text + " (errno=N)" for a failed socket call.
void check(SocketError error, const char* step) {
  if (error != 0) raise(socketErrorText(step, error));
}

}  // namespace

AudioChannel::AudioChannel(const TlsConnection& control, bool isHost, IdentityLocation identity)
    : isHost_(isHost), controlPeerKeyHash_(control.peerKeyHash()), stream_(std::move(identity)) {
  const Socket& controlSocket = control.socket();
  const SocketError localError = controlSocket.localEndpoint(controlLocal_);
  // kNotIpv6 is let through here only so it can be turned into the single message below; any other
  // error is reported with its step.
  if (localError != 0 && localError != kNotIpv6) {
    raise(socketErrorText("Audio Control local route", localError));
  }
  const SocketError peerError = controlSocket.peerEndpoint(controlPeer_);
  if (peerError != 0 && peerError != kNotIpv6) {
    raise(socketErrorText("Audio Control peer route", peerError));
  }
  if (localError != 0 || peerError != 0) raise("Audio requires IPv6 Control");
  interfaceIndex_ = connectedInterface(controlSocket);
  // Port 0 keeps the control connection's local address but lets bind choose a free port, both for
  // the listener and for the Viewer's outgoing socket.
  controlLocal_.port = 0;
  if (isHost_) openListener();
}

// The token is wiped even when authenticate() never ran.
AudioChannel::~AudioChannel() {
  shutdown();
  base::secureWipe(token_);
}

void AudioChannel::openListener() {
  SocketError error = 0;
  Socket listener = Socket::createTcp6(error);  // IPv6-only from the start
  check(error, "Audio listener");
  pinSocketToInterface(listener, interfaceIndex_);
  check(listener.bind(controlLocal_), "Bind audio listener");
  check(listener.listen(1), "Listen audio");
  Ipv6Endpoint bound;
  check(listener.localEndpoint(bound), "Audio listener port");
  // Read back because the bind asked for port 0; this is the port the offer announces.
  port_ = bound.port;
  // If the RNG fails, the partly filled token is wiped before raising.
  if (!base::fillSecureRandom(token_)) {
    base::secureWipe(token_);
    raise("Audio token RNG");
  }
  // Nonblocking, so acceptConnection can wait with waitReady and treat WouldBlock as a readiness
  // with no connection behind it.
  check(listener.setNonBlocking(true), "Nonblocking socket");
  replaceSocket(std::move(listener));
}

// The token is copied into the offer, and that copy is wiped on both the return path and the throw
// path.
std::string AudioChannel::writeAudioOffer() const {
  AudioOffer offer;
  offer.port = port_;
  offer.token = token_;
  try {
    std::string text = writeAudioOfferMembers(offer);
    base::secureWipe(offer.token);
    return text;
  } catch (...) {
    base::secureWipe(offer.token);
    throw;
  }
}

void AudioChannel::replaceSocket(Socket socket) {
  const std::lock_guard lock(socketMutex_);
  socket_ = std::move(socket);
}

// Clearing keepReading_ first lets waits and stream reads notice the cancel, and the shutdown
// wakes any call blocked on the socket. The socket is only shut down, not replaced, so socket_
// still owns the descriptor.
void AudioChannel::shutdown() {
  keepReading_ = false;
  const std::lock_guard lock(socketMutex_);
  if (socket_.valid()) socket_.shutdownBoth();
}

void AudioChannel::waitReady(const Socket& socket, SocketEvent event, Clock::time_point deadline,
                             const std::stop_token& stop) {
  const WaitResult result = socket.waitFor(event, deadline, stop, keepReading_, kWaitStep);
  // A shutdown in between makes the socket report a hang-up: that is the cancel.
  if (stop.stop_requested() || !keepReading_) raise("Connection cancelled");
  // TimedOut and Cancelled both end as the timeout text, since a cancel by stop or shutdown was
  // already raised above.
  switch (result.status) {
    case WaitStatus::Ready:
      return;
    case WaitStatus::Exception:
      raise("Socket failed");
    case WaitStatus::Failed:
      raise(socketErrorText("Socket select", result.error));
    case WaitStatus::TimedOut:
    case WaitStatus::Cancelled:
      break;
  }
  raise("Connection timeout");
}

Socket AudioChannel::acceptConnection(Clock::time_point deadline, const std::stop_token& stop) {
  // Anyone on the link can reach the port: a connection from another address is closed
  // and logged, and the listener keeps waiting for the Viewer until the deadline.
  Socket::Accepted accepted;
  bool refused = false;
  try {
    for (;;) {
      try {
        waitReady(socket_, SocketEvent::Readable, deadline, stop);
      } catch (const std::runtime_error&) {
        // The timeout becomes the clearer mismatch text only if a foreign connection was refused
        // and the deadline really passed, not after a cancel. For example, a stranger connects at
        // 2 s and the Viewer never does: at 10 s the error is "Audio peer differs from Control".
        if (refused && !stop.stop_requested() && keepReading_ && Clock::now() >= deadline) {
          raise("Audio peer differs from Control");
        }
        throw;
      }
      accepted = socket_.acceptNow();
      if (accepted.status == IoStatus::WouldBlock) continue;
      // A non-IPv6 peer is not fatal: it falls through and is refused and closed like any other
      // foreign address.
      if (accepted.status != IoStatus::Ok && accepted.error != kNotIpv6) {
        raise(socketErrorText("Accept audio", accepted.error));
      }
      // The port is not compared: the Viewer's audio socket has its own.
      if (accepted.status == IoStatus::Ok && accepted.peer.address == controlPeer_.address &&
          accepted.peer.scopeId == controlPeer_.scopeId) {
        break;
      }
      refused = true;
      if (refusedLog_) {
        refusedLog_("Audio connection refused from " +
                    (accepted.status == IoStatus::Ok ? accepted.peer.address.toString()
                                                     : std::string("a non-IPv6 peer")) +
                    ": Audio peer differs from Control");
      }
      accepted.socket.close();
    }
  } catch (...) {
    replaceSocket(Socket());  // the listener never takes another connection
    throw;
  }
  // Success also drops the listener, so no second connection is ever accepted.
  replaceSocket(Socket());
  return std::move(accepted.socket);
}

Socket AudioChannel::connectToHost(const AudioOffer& offer, Clock::time_point deadline,
                                   const std::stop_token& stop) {
  if (offer.port == 0) raise("Audio port missing");
  SocketError error = 0;
  Socket socket = Socket::createTcp6(error);
  check(error, "Create audio socket");
  pinSocketToInterface(socket, interfaceIndex_);
  // Binding to the control connection's local address makes the audio connection leave from the
  // same address as Control.
  check(socket.bind(controlLocal_), "Bind audio Control route");
  check(socket.setNonBlocking(true), "Nonblocking socket");
  Ipv6Endpoint host = controlPeer_;
  host.port = offer.port;
  // Shut down by a stop from now on, like the connection it becomes.
  replaceSocket(std::move(socket));
  const IoResult connecting = socket_.connect(host);
  if (connecting.status == IoStatus::Failed) {
    raise(socketErrorText("Connect audio", connecting.error));
  }
  // The connect is in progress: wait until writable, then check both the query for the pending
  // error and the outcome it reports.
  if (connecting.status == IoStatus::WouldBlock) {
    waitReady(socket_, SocketEvent::Writable, deadline, stop);
    SocketError status = 0;
    check(socket_.pendingError(status), "Audio connect status");
    check(status, "Audio connect status");
  }
  // Taken out under the lock so shutdown() never sees a half-moved socket; socket_ stays empty
  // until authenticateOnce puts the connection back.
  const std::lock_guard lock(socketMutex_);
  return std::exchange(socket_, Socket());
}

void AudioChannel::authenticate(const wire::ProtocolState& snapshot, const AudioOffer& offer,
                                std::stop_token stop) {
  // used_ is set before the attempt, so a failed attempt also uses up the token.
  if (used_) raise("Audio token is single use");
  used_ = true;
  try {
    authenticateOnce(snapshot, offer, stop);
  } catch (...) {
    // A failed attempt leaves nothing to guess against and no connection open: the
    // peer learns at once that it was refused.
    base::secureWipe(token_);
    shutdown();
    throw;
  }
}

void AudioChannel::authenticateOnce(const wire::ProtocolState& snapshot, const AudioOffer& offer,
                                    const std::stop_token& stop) {
  checkAudioSession(snapshot, isHost_);
  const auto deadline = Clock::now() + kConnectDeadline;

  Socket connection =
      isHost_ ? acceptConnection(deadline, stop) : connectToHost(offer, deadline, stop);
  // The interface is checked on the finished connection as well as pinned before it; a mismatch
  // fails the attempt.
  if (connectedInterface(connection) != interfaceIndex_) {
    raise("Audio interface differs from Control");
  }
  pinSocketToInterface(connection, interfaceIndex_);
  // Audio chunks are 10 ms each: none may wait for the peer's delayed acknowledgement.
  check(connection.setNoDelay(true), "Set audio TCP_NODELAY");
  // Blocking from here on: TLS reads and writes end through socket timeouts or shutdown() instead
  // of waitReady.
  check(connection.setNonBlocking(false), "Audio blocking TLS socket");
  replaceSocket(std::move(connection));

  // From here on a stop shuts the connection down, which ends any read or write.
  const std::stop_callback onStop(stop, [this] { shutdown(); });
  secure(stop, offer);
  // Timeouts are set only after the handshake. Sends get kSendTimeout, so a peer that stops
  // reading makes sendFrame() fail after about 1 s.
  check(socket_.setTimeouts(std::chrono::milliseconds(0), true, false), "Audio idle timeout");
  check(socket_.setTimeouts(kSendTimeout, false, true), "Audio send timeout");
  // Set last, so receive() and sendFrame() open only after every check has passed.
  authenticated_ = true;
}

void AudioChannel::secure(const std::stop_token& stop, const AudioOffer& offer) {
  std::string error;
  if (stop.stop_requested() || !keepReading_) raise("Connection cancelled");
  if (!stream_.start(socket_, isHost_, error)) raise(error);
  // Ties the audio connection to the same peer key as the control connection, not just to any
  // valid identity.
  if (!sameAudioPeerKey(stream_.peerKeyHash(), controlPeerKeyHash_)) {
    raise("Audio TLS key differs from paired Control");
  }
  if (isHost_) {
    // The Host reads first and the Viewer writes first; this mirrored order keeps both sides from
    // waiting on a read at once.
    std::array<std::uint8_t, kAudioTokenMessageSize> received{};
    try {
      readExact(received);
    } catch (...) {
      base::secureWipe(received);
      base::secureWipe(token_);
      throw;
    }
    checkAudioTokenMessage(received, token_);  // wipes both, whatever the result
    const auto acknowledgement = audioAcknowledgement();
    writeAll(acknowledgement);
  } else {
    // The token message is wiped whether the write succeeds or throws.
    std::array<std::uint8_t, kAudioTokenMessageSize> message = audioTokenMessage(offer.token);
    try {
      writeAll(message);
    } catch (...) {
      base::secureWipe(message);
      throw;
    }
    base::secureWipe(message);
    std::array<std::uint8_t, kAudioAcknowledgementSize> acknowledgement{};
    readExact(acknowledgement);
    checkAudioAcknowledgement(acknowledgement);
  }
}

void AudioChannel::readExact(std::span<std::uint8_t> bytes) {
  std::string error;
  // Passing keepReading_ lets a shutdown() end a read that is waiting.
  if (!stream_.readExact(bytes, keepReading_, error)) raise(error);
}

void AudioChannel::writeAll(std::span<const std::uint8_t> bytes) {
  // Refuses to write once shutdown() has cleared the flag.
  if (!keepReading_) raise(kChannelFailed);
  std::string error;
  if (!stream_.writeAll(bytes, error)) raise(error);
}

wire::Frame AudioChannel::receive() {
  if (!authenticated_) raise("Audio channel not authenticated");
  // Payloads over kMaxAudioPayload are refused by the reader. The type is checked only after the
  // whole frame is read.
  const wire::Frame frame =
      wire::readFrame(tlsReadExact(stream_, keepReading_, kChannelFailed), kMaxAudioPayload);
  checkReceivedAudioMessage(frame.type);
  return frame;
}

void AudioChannel::sendFrame(const wire::Frame& frame) {
  if (!authenticated_) raise("Audio channel not authenticated");
  // The type is checked before encoding, so any type other than 37 or 38 never reaches the wire.
  checkSentAudioMessage(frame.type);
  writeAll(wire::encode(frame));
}

}  // namespace lumaro::remote::platform::audio
