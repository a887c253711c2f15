/*
 * One-shot video channel for a Host session. The constructor binds a listener on the control
 * socket's local IPv6 address and interface at a kernel-chosen port and draws a random token;
 * offerEndpoint hands both out, accept admits the single connection from the control peer that
 * presents magic and token, then acknowledges; sendAccessUnit writes configuration and frame
 * messages. Any failure in accept or send runs reset, which closes both sockets and wipes the
 * token, so the channel cannot be reused. close() only clears open_; every wait polls it and the
 * stop token every kWaitStep.
 */
#include "video/host/plain_video_channel.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <stdexcept>
#include <string>
#include <string_view>

#include "base/constant_time_equal.h"
#include "base/secure_random.h"
#include "base/secure_wipe.h"
#include "net/routes.h"
#include "video/access_unit_normalizer.h"
#include "wire/control_messages.h"
#include "wire/frame_codec.h"
#include "wire/protocol_state.h"
#include "wire/video_frame_packet.h"

namespace lumaro::remote {
namespace {

using Clock = std::chrono::steady_clock;

// The Viewer's handshake is this magic followed by the token, read as one block of
// kHandshakeBytes.
constexpr std::string_view kViewerMagic = "LMVIDEO1";
constexpr std::string_view kHostAcknowledgement = "DDEMQL0!";
constexpr std::size_t kHandshakeBytes = 40;
// Caps the parameter-set blob before any parsing.
constexpr std::size_t kMaxConfigurationBytes = 65'536;
// One deadline covers the whole of accept, handshake and acknowledgement included.
constexpr auto kAcceptDeadline = std::chrono::seconds(10);
// Per access unit, covering its configuration message and its frame.
constexpr auto kSendDeadline = std::chrono::seconds(2);
constexpr auto kWaitStep = std::chrono::milliseconds(50);

[[noreturn]] void raise(const std::string& text) { throw std::runtime_error(text); }

// All five must hold: Host role, Consented state, secured, paired, and the view capability
// granted.
bool sessionAllowsVideo(const SessionSnapshot& s) {
  return s.role == static_cast<std::uint8_t>(wire::ProtocolRole::Host) &&
         s.state == static_cast<std::uint8_t>(wire::SessionState::Consented) && s.secured &&
         s.paired && (s.granted & wire::kCapabilityView) != 0;
}

// Step text + " (errno=N)" for a failed socket call.
void check(SocketError error, const char* step) {
  if (error != 0) raise(socketErrorText(step, error));
}

}  // namespace

PlainVideoChannel::PlainVideoChannel(const Socket& controlSocket) {
  // A failure below leaves the members to their destructors: sockets closed, token wiped.
  Ipv6Endpoint local;
  Ipv6Endpoint peer;
  const SocketError localError = controlSocket.localEndpoint(local);
  // kNotIpv6 is not raised with its error text; it falls to the generic message below.
  if (localError != 0 && localError != kNotIpv6) {
    raise(socketErrorText("Read control local address", localError));
  }
  const SocketError peerError = controlSocket.peerEndpoint(peer);
  if (peerError != 0 && peerError != kNotIpv6) {
    raise(socketErrorText("Read control peer", peerError));
  }
  // An unspecified local address would let the listener accept on any address rather than the
  // control's.
  if (localError != 0 || peerError != 0 || local.address.isUnspecified()) {
    raise("Video requires connected IPv6 control socket");
  }
  controlPeer_ = peer;
  interfaceIndex_ = connectedInterface(controlSocket);

  SocketError error = 0;
  listener_ = Socket::createTcp6(error);
  check(error, "Create video listener");
  pinSocketToInterface(listener_, interfaceIndex_);
  Ipv6Endpoint bindAddress = local;
  // Port 0 lets the kernel choose; the chosen port is read back into port_.
  bindAddress.port = 0;
  check(listener_.bind(bindAddress), "Bind video to control local address");
  // Backlog 1: only one Viewer is expected.
  check(listener_.listen(1), "Listen video");
  Ipv6Endpoint bound;
  check(listener_.localEndpoint(bound), "Read video port");
  port_ = bound.port;

  if (!base::fillSecureRandom(videoToken_)) {
    base::secureWipe(videoToken_);
    raise("Video token RNG failed");
  }
  if (const SocketError failed = listener_.setNonBlocking(true); failed != 0) {
    base::secureWipe(videoToken_);  // no destructor runs for a failed construction
    raise(socketErrorText("Set nonblocking video listener", failed));
  }
}

PlainVideoChannel::~PlainVideoChannel() { reset(); }

VideoOffer PlainVideoChannel::offerEndpoint() const {
  VideoOffer offer;
  offer.port = port_;
  offer.videoToken = videoToken_;
  return offer;
}

NetworkKind PlainVideoChannel::networkKind() const { return classifyInterface(interfaceIndex_); }

// Returns true only for the caller that actually closed it; sockets stay open until reset, but
// pending waits end within one wait step.
bool PlainVideoChannel::close() { return open_.exchange(false); }

// noexcept because it runs in catch handlers and the destructor; shrink_to_fit also releases the
// stored configuration's buffer.
void PlainVideoChannel::reset() noexcept {
  open_ = false;
  connected_ = false;
  base::secureWipe(videoToken_);
  lastConfiguration_.clear();
  lastConfiguration_.shrink_to_fit();
  listener_.close();
  connection_.close();
}

void PlainVideoChannel::accept(const SessionSnapshot& snapshot, std::stop_token stop) {
  try {
    acceptChecked(snapshot, stop);
  } catch (...) {
    // Any error leaves the channel reset before it is rethrown.
    reset();
    throw;
  }
}

void PlainVideoChannel::acceptChecked(const SessionSnapshot& snapshot,
                                      const std::stop_token& stop) {
  if (tokenUsed_) raise("Video token is single use");
  // Set before the session check, so even a refused snapshot uses up the single attempt.
  tokenUsed_ = true;
  if (!sessionAllowsVideo(snapshot)) {
    raise("Video requires secured, paired Host session with view consent");
  }
  const auto deadline = Clock::now() + kAcceptDeadline;

  // Anyone on the link can reach the port while the offer is out: a connection from
  // another address, or with the wrong token, is closed and logged, and the listener
  // keeps waiting for the Viewer until the deadline. Only the token's match uses it up.
  std::string lastRefusal;
  try {
    for (;;) {
      try {
        waitReady(listener_, SocketEvent::Readable, deadline, stop);
      } catch (const std::runtime_error&) {
        // At the deadline the last refusal says more than the time-out.
        if (!lastRefusal.empty() && open_ && !stop.stop_requested() && Clock::now() >= deadline)
          raise(lastRefusal);
        throw;
      }
      Socket::Accepted accepted = listener_.acceptNow();
      // A readiness report can go stale before acceptNow, for example when the connecting peer
      // already left; the loop just waits again.
      if (accepted.status == IoStatus::WouldBlock) continue;
      // A non-IPv6 peer is passed on as a refusal rather than ending accept.
      if (accepted.status != IoStatus::Ok && accepted.error != kNotIpv6) {
        raise(socketErrorText("Accept video", accepted.error));
      }
      const std::string refusal = admitConnection(accepted, deadline, stop);
      // An empty text means admitConnection has stored the socket in connection_.
      if (refusal.empty()) break;
      lastRefusal = refusal;
      if (refusedLog_) {
        refusedLog_("Video connection refused from " +
                    (accepted.status == IoStatus::Ok ? accepted.peer.address.toString()
                                                     : std::string("a non-IPv6 peer")) +
                    ": " + refusal);
      }
    }
  } catch (...) {
    // Closing on every error takes the port off the link at once.
    listener_.close();
    throw;
  }
  listener_.close();
  // The token is wiped once matched, so it cannot admit a second connection.
  base::secureWipe(videoToken_);

  std::array<std::uint8_t, 8> acknowledgement{};
  std::memcpy(acknowledgement.data(), kHostAcknowledgement.data(), acknowledgement.size());
  transferExact(connection_, acknowledgement, false, deadline, stop);
  // Set only after all eight acknowledgement bytes were sent within the same accept deadline.
  connected_ = true;
}

std::string PlainVideoChannel::admitConnection(Socket::Accepted& accepted,
                                               Clock::time_point deadline,
                                               const std::stop_token& stop) {
  // Here a non-Ok status can only be the non-IPv6 case admitted by the caller.
  if (accepted.status != IoStatus::Ok) return "Video peer does not match TLS control peer";
  // The port is not compared: the Viewer's video socket has its own ephemeral port.
  if (accepted.peer.address != controlPeer_.address ||
      accepted.peer.scopeId != controlPeer_.scopeId) {
    return "Video peer does not match TLS control peer";
  }
  // On any refusal below, candidate is destroyed and the connection closed.
  Socket candidate = std::move(accepted.socket);
  if (connectedInterface(candidate) != interfaceIndex_) {
    return "Video interface does not match Control";
  }
  pinSocketToInterface(candidate, interfaceIndex_);
  check(candidate.setNonBlocking(true), "Set nonblocking video");

  std::array<std::uint8_t, kHandshakeBytes> received{};
  try {
    // A time-out or close while reading the handshake propagates out of accept rather than
    // counting as a refusal; the buffer is wiped because it may hold a token.
    transferExact(candidate, received, true, deadline, stop);
  } catch (...) {
    base::secureWipe(received);
    throw;
  }
  // Both parts are compared in full, so the time taken says nothing about where a guess
  // went wrong.
  const std::span<const std::uint8_t> handshake(received);
  const bool magicMatches = base::constantTimeEqual(
      handshake.first(kViewerMagic.size()),
      {reinterpret_cast<const std::uint8_t*>(kViewerMagic.data()), kViewerMagic.size()});
  const bool tokenMatches = base::constantTimeEqual(
      handshake.subspan(kViewerMagic.size(), videoToken_.size()), videoToken_);
  base::secureWipe(received);
  if (!magicMatches || !tokenMatches) return "Video token/magic rejected";

  // Applied only to the admitted socket; the low watermark keeps little unsent data queued in the
  // kernel.
  check(candidate.setNoDelay(true), "Set video TCP_NODELAY");
  check(candidate.setNotSentLowWatermark(kNotSentLowWatermark), "Set video TCP_NOTSENT_LOWAT");
  connection_ = std::move(candidate);
  return {};
}

void PlainVideoChannel::sendAccessUnit(const H264AccessUnit& unit, std::stop_token stop) {
  try {
    sendChecked(unit, stop);
  } catch (...) {
    reset();
    throw;
  }
}

void PlainVideoChannel::sendChecked(const H264AccessUnit& unit, const std::stop_token& stop) {
  // Both flags: connected_ proves the handshake finished, open_ that nobody closed the channel
  // since.
  if (!connected_ || !open_) raise("Video channel is not ready");

  H264AccessUnit picture;
  H264AccessUnit configuration;
  std::string error;
  // The size cap runs first so an oversized blob is never parsed.
  bool acceptable = unit.parameterSets.size() <= kMaxConfigurationBytes &&
                    tryNormalizeAccessUnit(unit.bytes, picture, error) &&
                    tryNormalizeAccessUnit(unit.parameterSets, configuration, error);
  // The configuration blob must be exactly SPS and PPS, nothing else.
  acceptable = acceptable && picture.hasPicture && !picture.hasBSlice &&
               !configuration.parameterSets.empty() &&
               configuration.parameterSets == configuration.bytes && picture.idr == unit.idr;
  if (!acceptable) raise("Invalid H264 wire configuration/keyframe");

  // The first frame always carries configuration; later ones only when SPS and PPS differ. With A
  // as the first IDR's set, a later non-IDR with A sends only the frame; a non-IDR with a new set
  // B raises.
  const bool newConfiguration =
      sentFrames_ == 0 || configuration.parameterSets != lastConfiguration_;
  if (newConfiguration && !unit.idr) raise("New H264 stream/configuration requires IDR");

  const auto deadline = Clock::now() + kSendDeadline;
  if (newConfiguration) {
    std::vector<std::uint8_t> frame =
        wire::encode(wire::MessageType::VideoConfiguration, configuration.parameterSets);
    transferExact(connection_, frame, false, deadline, stop);
    // Stored only after the configuration message was fully sent.
    lastConfiguration_ = std::move(configuration.parameterSets);
  }
  // Frame numbers start at 1 because the count rises before the packet is built.
  ++sentFrames_;
  const std::vector<std::uint8_t> packet = wire::buildVideoFrame(
      sentFrames_, static_cast<std::uint64_t>(unit.ptsNs), unit.idr, picture.bytes);
  std::vector<std::uint8_t> frame = wire::encode(wire::MessageType::VideoFrame, packet);
  transferExact(connection_, frame, false, deadline, stop);
}

void PlainVideoChannel::waitReady(const Socket& socket, SocketEvent event,
                                  Clock::time_point deadline, const std::stop_token& stop) {
  // waitFor also watches open_ and stop, polling in kWaitStep slices.
  const WaitResult result = socket.waitFor(event, deadline, stop, open_, kWaitStep);
  switch (result.status) {
    case WaitStatus::Ready:
      return;
    case WaitStatus::Exception:
      raise("Video socket failed");
    case WaitStatus::Failed:
      raise(socketErrorText("Wait video socket", result.error));
    case WaitStatus::TimedOut:
    case WaitStatus::Cancelled:
      break;
  }
  // Cancellation is checked first, so a close that coincides with the deadline is reported as a
  // cancel.
  if (!open_ || stop.stop_requested()) raise("Video cancelled");
  raise("Video I/O deadline exceeded");
}

void PlainVideoChannel::transferExact(const Socket& socket, std::span<std::uint8_t> bytes,
                                      bool receive, Clock::time_point deadline,
                                      const std::stop_token& stop) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    waitReady(socket, receive ? SocketEvent::Readable : SocketEvent::Writable, deadline, stop);
    const auto rest = bytes.subspan(done);
    // A partial transfer resumes at done on the next pass.
    const IoResult result = receive ? socket.receiveSome(rest) : socket.sendSome(rest);
    if (result.status == IoStatus::WouldBlock) continue;
    // Zero bytes means the peer closed on receive; on send it is treated the same way.
    if (result.status != IoStatus::Ok || result.bytes == 0) {
      raise("Video peer closed/failed mid-frame");
    }
    done += result.bytes;
  }
}

}  // namespace lumaro::remote
