#include "video/host/plain_video_channel.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <stdexcept>
#include <string>
#include <string_view>

#include "base/secure_random.h"
#include "base/secure_wipe.h"
#include "net/routes.h"
#include "video/access_unit_normalizer.h"
#include "wire/frame_codec.h"
#include "wire/video_frame_packet.h"

namespace lumaro::remote {
namespace {

using Clock = std::chrono::steady_clock;

constexpr std::string_view kViewerMagic = "LMVIDEO1";
constexpr std::string_view kHostAcknowledgement = "DDEMQL0!";
constexpr std::size_t kHandshakeBytes = 40;
constexpr std::size_t kMaxConfigurationBytes = 65'536;
constexpr auto kAcceptDeadline = std::chrono::seconds(10);
constexpr auto kSendDeadline = std::chrono::seconds(2);
constexpr int kWaitStepMs = 50;

[[noreturn]] void raise(const std::string& text) { throw std::runtime_error(text); }

bool sessionAllowsVideo(const SessionSnapshot& s) {
  return s.role == 1 && s.state == 5 && s.secured && s.paired && (s.granted & 1u) != 0;
}

}  // namespace

PlainVideoChannel::PlainVideoChannel(SocketHandle controlSocket) {
  // A failure below leaves the members to their destructors: sockets closed, token wiped.
  const platform::SocketName local =
      platform::localName(controlSocket, "Read control local address");
  const platform::SocketName peer = platform::peerName(controlSocket, "Read control peer");
  if (!local.isIpv6 || !peer.isIpv6 || local.endpoint.isUnspecified()) {
    raise("Video requires connected IPv6 control socket");
  }
  controlPeer_ = peer.endpoint;
  interfaceIndex_ = connectedInterface(controlSocket);

  listener_ = platform::createTcp6Socket("Create video listener");
  platform::setIpv6Only(listener_.fd(), "Set IPv6-only video");
  pinSocketToInterface(listener_.fd(), interfaceIndex_);
  platform::Ipv6Endpoint bindAddress = local.endpoint;
  bindAddress.port = 0;
  platform::bindTo(listener_.fd(), bindAddress, "Bind video to control local address");
  platform::listenOn(listener_.fd(), 1, "Listen video");
  port_ = platform::localName(listener_.fd(), "Read video port").endpoint.port;

  if (!base::fillSecureRandom(videoToken_)) {
    base::secureWipe(videoToken_);
    raise("Video token RNG failed");
  }
  try {
    platform::setNonBlocking(listener_.fd(), "Set nonblocking video listener");
  } catch (...) {
    base::secureWipe(videoToken_);  // no destructor runs for a failed construction
    throw;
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

bool PlainVideoChannel::close() { return open_.exchange(false); }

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
    reset();
    throw;
  }
}

void PlainVideoChannel::acceptChecked(const SessionSnapshot& snapshot,
                                      const std::stop_token& stop) {
  if (tokenUsed_) raise("Video token is single use");
  tokenUsed_ = true;
  if (!sessionAllowsVideo(snapshot)) {
    raise("Video requires secured, paired Host session with view consent");
  }
  const auto deadline = Clock::now() + kAcceptDeadline;

  platform::Accepted accepted;
  try {
    waitReady(listener_.fd(), true, deadline, stop);
    accepted = platform::acceptOne(listener_.fd(), "Accept video");
  } catch (...) {
    listener_.close();
    throw;
  }
  listener_.close();
  connection_ = std::move(accepted.socket);
  const int fd = connection_.fd();

  // The port is not compared: the Viewer's video socket has its own ephemeral port.
  if (!accepted.peer.isIpv6 || accepted.peer.endpoint.address != controlPeer_.address ||
      accepted.peer.endpoint.scopeId != controlPeer_.scopeId) {
    raise("Video peer does not match TLS control peer");
  }
  if (connectedInterface(fd) != interfaceIndex_) {
    raise("Video interface does not match Control");
  }
  pinSocketToInterface(fd, interfaceIndex_);
  platform::setNonBlocking(fd, "Set nonblocking video");
  platform::setNoDelay(fd, "Set video TCP_NODELAY");

  std::array<std::uint8_t, kHandshakeBytes> received{};
  try {
    transferExact(fd, received, true, deadline, stop);
  } catch (...) {
    base::secureWipe(received);
    throw;
  }
  // Every byte is compared, so the time taken says nothing about where a guess went wrong.
  unsigned difference = 0;
  for (std::size_t i = 0; i < kViewerMagic.size(); ++i) {
    difference |= received[i] ^ static_cast<std::uint8_t>(kViewerMagic[i]);
  }
  for (std::size_t i = 0; i < videoToken_.size(); ++i) {
    difference |= received[kViewerMagic.size() + i] ^ videoToken_[i];
  }
  base::secureWipe(videoToken_);
  base::secureWipe(received);
  if (difference != 0) raise("Video token/magic rejected");

  std::array<std::uint8_t, 8> acknowledgement{};
  std::memcpy(acknowledgement.data(), kHostAcknowledgement.data(), acknowledgement.size());
  transferExact(fd, acknowledgement, false, deadline, stop);
  connected_ = true;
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
  if (!connected_ || !open_) raise("Video channel is not ready");

  H264AccessUnit picture;
  H264AccessUnit configuration;
  std::string error;
  bool acceptable = unit.parameterSets.size() <= kMaxConfigurationBytes &&
                    tryNormalizeAccessUnit(unit.bytes, picture, error) &&
                    tryNormalizeAccessUnit(unit.parameterSets, configuration, error);
  // The configuration blob must be exactly SPS and PPS, nothing else.
  acceptable = acceptable && picture.hasPicture && !picture.hasBSlice &&
               !configuration.parameterSets.empty() &&
               configuration.parameterSets == configuration.bytes && picture.idr == unit.idr;
  if (!acceptable) raise("Invalid H264 wire configuration/keyframe");

  const bool newConfiguration =
      sentFrames_ == 0 || configuration.parameterSets != lastConfiguration_;
  if (newConfiguration && !unit.idr) raise("New H264 stream/configuration requires IDR");

  const auto deadline = Clock::now() + kSendDeadline;
  const int fd = connection_.fd();
  if (newConfiguration) {
    std::vector<std::uint8_t> frame =
        wire::encode(wire::MessageType::VideoConfiguration, configuration.parameterSets);
    transferExact(fd, frame, false, deadline, stop);
    lastConfiguration_ = std::move(configuration.parameterSets);
  }
  ++sentFrames_;
  const std::vector<std::uint8_t> packet = wire::buildVideoFrame(
      sentFrames_, static_cast<std::uint64_t>(unit.ptsNs), unit.idr, picture.bytes);
  std::vector<std::uint8_t> frame = wire::encode(wire::MessageType::VideoFrame, packet);
  transferExact(fd, frame, false, deadline, stop);
}

void PlainVideoChannel::waitReady(int fd, bool forRead, Clock::time_point deadline,
                                  const std::stop_token& stop) {
  while (open_ && !stop.stop_requested()) {
    if (Clock::now() >= deadline) break;
    const platform::WaitResult result = platform::waitReady(fd, forRead, kWaitStepMs);
    switch (result.readiness) {
      case platform::Readiness::Ready:
        return;
      case platform::Readiness::Timeout:
        continue;
      case platform::Readiness::Error:
        raise("Video socket failed");
      case platform::Readiness::Failed:
        raise(platform::withErrno("Wait video socket", result.errorNumber));
    }
  }
  if (!open_ || stop.stop_requested()) raise("Video cancelled");
  raise("Video I/O deadline exceeded");
}

void PlainVideoChannel::transferExact(int fd, std::span<std::uint8_t> bytes, bool receive,
                                      Clock::time_point deadline, const std::stop_token& stop) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    waitReady(fd, receive, deadline, stop);
    const auto rest = bytes.subspan(done);
    const platform::IoResult result =
        receive ? platform::receiveSome(fd, rest) : platform::sendSome(fd, rest);
    if (result.status == platform::IoStatus::WouldBlock) continue;
    if (result.status != platform::IoStatus::Ok || result.bytes == 0) {
      raise("Video peer closed/failed mid-frame");
    }
    done += result.bytes;
  }
}

}  // namespace lumaro::remote
