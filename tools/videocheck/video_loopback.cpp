#include "video_loopback.h"

#include <array>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <optional>
#include <stdexcept>
#include <stop_token>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "net/routes.h"
#include "net/socket.h"
#include "video/access_unit_normalizer.h"
#include "video/host/bgra_to_nv12.h"
#include "video/host/desktop_streamer.h"
#include "video/host/h264_encoder.h"
#include "video/host/plain_video_channel.h"
#include "video/viewer/h264_decoder.h"
#include "wire/control_messages.h"
#include "wire/frame_decoder.h"
#include "wire/protocol_state.h"
#include "wire/video_frame_packet.h"

namespace lumaro::remote {
namespace {

using Clock = std::chrono::steady_clock;

constexpr int kSocketTimeoutMs = 2000;
constexpr auto kSilenceLimit = std::chrono::seconds(15);
constexpr std::uint64_t kFirstPtsNs = 1'000'000'123;
constexpr int kTolerance = 7;

[[noreturn]] void raise(const std::string& text) { throw std::runtime_error(text); }

// Step text + " (errno=N)" for a failed socket call.
void check(SocketError error, const char* step) {
  if (error != 0) raise(socketErrorText(step, error));
}

Ipv6Endpoint loopback(std::uint16_t port) {
  Ipv6Endpoint endpoint;
  endpoint.address.bytes[15] = 1;
  endpoint.port = port;
  return endpoint;
}

Socket connectLoopback(std::uint16_t port) {
  SocketError error = 0;
  Socket socket = Socket::createTcp6(error);
  check(error, "Connect diagnostic loopback");
  check(socket.setTimeouts(std::chrono::milliseconds(kSocketTimeoutMs), true, true),
        "Connect diagnostic loopback");
  const IoResult connected = socket.connect(loopback(port));
  if (connected.status != IoStatus::Ok) check(connected.error, "Connect diagnostic loopback");
  return socket;
}

// Left half opaque white, right half opaque red.
std::vector<std::uint8_t> syntheticPicture(VideoSize size) {
  std::vector<std::uint8_t> bgra(static_cast<std::size_t>(size.width) * size.height * 4);
  for (std::uint32_t y = 0; y < size.height; ++y) {
    for (std::uint32_t x = 0; x < size.width; ++x) {
      std::uint8_t* p = &bgra[(static_cast<std::size_t>(y) * size.width + x) * 4];
      const bool white = x < size.width / 2;
      p[0] = white ? 255 : 0;
      p[1] = white ? 255 : 0;
      p[2] = 255;
      p[3] = 255;
    }
  }
  return bgraToNv12(bgra, size.width, size.height, static_cast<std::size_t>(size.width) * 4);
}

bool near(int value, int expected) { return std::abs(value - expected) <= kTolerance; }

void checkSyntheticPicture(const Nv12Image& picture, VideoSize size) {
  if (picture.width != size.width || picture.height != size.height) {
    raise("Decoder preserves native dimensions");
  }
  const std::size_t w = picture.width;
  const std::size_t lumaRow = (picture.height / 2) * picture.lumaStride;
  if (!near(picture.luma[lumaRow + w / 4], 235) || !near(picture.luma[lumaRow + 3 * w / 4], 63)) {
    raise("Decoded luma differs from source pixels");
  }
  const std::size_t chromaRow = (picture.height / 4) * picture.chromaStride;
  const std::size_t column = (3 * w / 4) & ~std::size_t{1};
  if (!near(picture.chroma[chromaRow + column], 102) ||
      !near(picture.chroma[chromaRow + column + 1], 240)) {
    raise("Decoded chroma differs from BT709 source");
  }
}

struct ReceiverContext {
  VideoOffer offer;
  LoopbackResult* result = nullptr;
  std::uint32_t frameCount = 0;
  std::stop_token stop;
  bool desktop = false;
  VideoSize size;
};

// The receiving thread: connects and proves the token like a Viewer, then checks
// every frame's protocol, timing and (synthetic mode) pixels.
void checkLoopbackStream(const ReceiverContext& context) {
  // Until the first picture the silence limit counts from the thread's start.
  const auto started = Clock::now();
  const Socket socket = connectLoopback(context.offer.port);

  std::array<std::uint8_t, 40> binding{};
  std::memcpy(binding.data(), "LMVIDEO1", 8);
  std::memcpy(binding.data() + 8, context.offer.videoToken.data(), 32);
  for (const std::uint8_t& byte : binding) {
    const IoResult sent = socket.sendSome(std::span(&byte, 1));
    if (sent.status != IoStatus::Ok || sent.bytes != 1) raise("Send video binding");
  }
  std::array<std::uint8_t, 8> acknowledgement{};
  for (std::size_t got = 0; got < acknowledgement.size();) {
    const IoResult r = socket.receiveSome(std::span(acknowledgement).subspan(got));
    if (r.status != IoStatus::Ok) raise("Video ack rejected");
    got += r.bytes;
  }
  if (std::memcmp(acknowledgement.data(), "DDEMQL0!", 8) != 0) raise("Mac video ack bytes");

  H264Decoder decoder(nullptr);
  wire::FrameDecoder frames;
  LoopbackResult& result = *context.result;
  bool configured = false;
  std::uint64_t previousSequence = 0;
  auto lastProgress = started;
  std::vector<wire::Frame> complete;
  std::string error;
  std::array<std::uint8_t, 4093> chunk{};

  while (result.frames < context.frameCount) {
    if (context.stop.stop_requested()) raise("Diagnostic stream cancelled before completion");
    const IoResult r = socket.receiveSome(chunk);
    if (r.status == IoStatus::WouldBlock && Clock::now() - lastProgress < kSilenceLimit) {
      continue;  // receive time-out: keep waiting while the stream is not silent for 15 s
    }
    if (r.status != IoStatus::Ok) {
      // The Host closes the channel after requesting stop, so a stop explains the end.
      if (context.stop.stop_requested()) raise("Diagnostic stream cancelled before completion");
      raise("Video stream ended before expected decoded frames");
    }
    complete.clear();
    if (frames.push(std::span(chunk).first(r.bytes), complete, error) ==
        wire::FrameDecoder::kProtocolError) {
      raise("Invalid video TCP framing");
    }
    for (const wire::Frame& frame : complete) {
      if (frame.is(wire::MessageType::VideoConfiguration)) {
        decoder.configure(frame.payload);
        configured = true;
        ++result.configurations;
        continue;
      }
      if (!frame.is(wire::MessageType::VideoFrame) || !configured) {
        raise("Only config/frame allowed on video");
      }
      wire::VideoFramePacket packet;
      if (!wire::parseVideoFrame(frame.payload, packet, error)) raise("Decode LMVF metadata");
      if (packet.sequence != previousSequence + 1) raise("Contiguous encoded sequence");
      previousSequence = packet.sequence;
      const H264AccessUnit unit = normalizeAccessUnit(packet.data);
      if (packet.keyFrame != unit.idr) raise("LMVF IDR flag matches NALs");
      if (packet.keyFrame) ++result.keyFrames;
      const Nv12Image picture = decoder.decode(packet.data, packet.ptsNs);
      if (!picture.valid) raise("H264 low-latency decoder must produce a frame");
      if (!context.desktop) checkSyntheticPicture(picture, context.size);
      if (picture.ptsNs != packet.ptsNs) {
        raise("PTS mismatch: wire=" + std::to_string(packet.ptsNs) +
              " decoded=" + std::to_string(picture.ptsNs));
      }
      result.width = picture.width;
      result.height = picture.height;
      ++result.frames;
      lastProgress = Clock::now();
    }
  }
  socket.shutdownBoth();
}

SessionSnapshot diagnosticSnapshot() {
  SessionSnapshot snapshot;
  snapshot.role = static_cast<std::uint8_t>(wire::ProtocolRole::Host);
  snapshot.state = static_cast<std::uint8_t>(wire::SessionState::Consented);
  snapshot.streamPhase = 0;
  snapshot.inputState = 0;
  snapshot.requested = 0;
  snapshot.granted = wire::kCapabilityView;
  snapshot.secured = true;
  snapshot.paired = true;
  return snapshot;
}

void copyEncoderInfo(const EncoderInfo& info, LoopbackResult& result) {
  result.encodedWidth = info.width;
  result.encodedHeight = info.height;
  result.hardware = info.hardware;
  result.encoderName = info.name;
  result.bitrate = info.bitrate;
}

std::string errorText(const std::exception_ptr& error) {
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    return "unknown error";
  }
}

}  // namespace

LoopbackResult runVideoLoopback(bool desktop, VideoSize size, std::uint32_t frameCount) {
  if (frameCount < 1 || frameCount > 650) raise("Diagnostic frame count must be 1..650");
  requireH264Size(size.width, size.height);

  // The control fixture: a listener on ::1 whose accepted socket plays the Host's
  // control connection.
  SocketError error = 0;
  Socket fixture = Socket::createTcp6(error);
  check(error, "Bind diagnostic control fixture to ::1");
  check(fixture.bind(loopback(0)), "Bind diagnostic control fixture to ::1");
  check(fixture.listen(1), "Bind diagnostic control fixture to ::1");
  Ipv6Endpoint fixtureEndpoint;
  check(fixture.localEndpoint(fixtureEndpoint), "Diagnostic port");
  const Socket client = connectLoopback(fixtureEndpoint.port);
  Socket::Accepted accepted = fixture.acceptNow();
  if (accepted.status != IoStatus::Ok) check(accepted.error, "Diagnostic accept");
  const Socket hostControl = std::move(accepted.socket);

  PlainVideoChannel channel(hostControl);
  if (channel.interfaceIndex() == 0 || channel.interfaceIndex() != connectedInterface(client)) {
    raise("Video pinned to tested loopback interface");
  }

  LoopbackResult result;
  std::stop_source stop;
  ReceiverContext context{channel.offerEndpoint(), &result, frameCount,
                          stop.get_token(),        desktop, size};
  std::exception_ptr receiverError;
  std::exception_ptr senderError;
  const auto start = Clock::now();
  std::thread receiver([&] {
    try {
      checkLoopbackStream(context);
    } catch (...) {
      receiverError = std::current_exception();
    }
  });

  EncoderInfo encoderInfo;
  try {
    const SessionSnapshot snapshot = diagnosticSnapshot();
    if (desktop) {
      StreamDesktopOptions options;
      options.snapshot = snapshot;
      options.maxFrames = frameCount;
      const HostVideoStats stats = streamDesktop(channel, stop.get_token(), options);
      encoderInfo = stats.encoder;
    } else {
      channel.accept(snapshot, stop.get_token());
      H264Encoder encoder(size, false, {});
      const std::vector<std::uint8_t> picture = syntheticPicture(size);
      for (std::uint64_t i = 0; i < frameCount; ++i) {
        const auto pts = static_cast<std::int64_t>(i * 1'000'000'000 / 60 + kFirstPtsNs);
        channel.sendAccessUnit(encoder.encode(picture, pts, stop.get_token()), stop.get_token());
      }
      encoderInfo = encoder.info();
    }
  } catch (...) {
    senderError = std::current_exception();
    stop.request_stop();
    channel.close();
  }
  receiver.join();
  result.seconds = std::chrono::duration<double>(Clock::now() - start).count();
  copyEncoderInfo(encoderInfo, result);

  if (senderError && receiverError) {
    raise("Host: " + errorText(senderError) + "; Viewer: " + errorText(receiverError));
  }
  if (senderError) std::rethrow_exception(senderError);
  if (receiverError) std::rethrow_exception(receiverError);
  return result;
}

}  // namespace lumaro::remote
