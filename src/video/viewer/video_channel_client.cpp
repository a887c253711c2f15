/*
 * Connects the Viewer's video socket beside an existing control connection, proves the session
 * token, and then turns the byte stream into frames and decoded pictures until stopped or failed.
 * connectAndProve takes its route from the control socket, connects without blocking, and
 * exchanges the binding and acknowledgement under one 10 s deadline. receiveVideo then loops over
 * wire::readFrame, hands each frame to a VideoFrameReceiver and passes any picture to onImage.
 * Every socket wait goes through waitFor and transferAll, which poll in 50 ms steps so that a stop
 * request or a deadline ends any blocked read. Read timings and the socket's queued bytes are
 * logged as 5 s window statistics and as per-frame delay warnings.
 */
#include "video/viewer/video_channel_client.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <string>
#include <string_view>

#include "base/secure_wipe.h"
#include "net/routes.h"
#include "video/host/video_socket.h"
#include "video/viewer/video_frame_receiver.h"
#include "wire/frame_codec.h"

namespace lumaro::remote {
namespace {

using Clock = std::chrono::steady_clock;

// Sent first; its 8 bytes followed by the offer's token make up the 40-byte binding.
constexpr std::string_view kViewerMagic = "LMVIDEO1";
// The exact 8 bytes the Host must return after the binding; any other reply is a rejection.
constexpr std::string_view kHostAcknowledgement = "DDEMQL0!";
// One deadline shared by the connect, the binding send and the acknowledgement read, not a fresh
// one per step.
constexpr auto kHandshakeDeadline = std::chrono::seconds(10);
// Measured from the last decoded picture, not from the last frame, so frames that yield no picture
// do not extend it.
constexpr auto kImageDeadline = std::chrono::seconds(15);
// After each window the read average, read maximum and queued maximum are logged and reset.
constexpr auto kStatisticsWindow = std::chrono::seconds(5);
// Passed to wire::readFrame as the largest payload it accepts.
constexpr std::size_t kMaxVideoPayload = 8'388'608;
// Poll slice for waitFor, so a stop request or a passed deadline is noticed within about 50 ms.
constexpr int kWaitStepMs = 50;

[[noreturn]] void raise(const std::string& text) { throw std::runtime_error(text); }

// "%f" prints six digits after the point; for example 300.5 becomes "300.500000".
std::string sixDecimals(double value) {
  char text[64];
  std::snprintf(text, sizeof text, "%f", value);
  return text;
}

double millisecondsSince(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// Logs at the caller's level under ImageStream; with a null logger, as the tests pass, the text is
// dropped.
void logInfo(const std::shared_ptr<BufferedLogger>& logger, LogLevel level, std::string text) {
  if (logger) logger->log(LogCategory::ImageStream, level, std::move(text));
}

// The connection's socket waits: readiness, or "Connection cancelled" on stop and
// "Connection timeout" at the deadline.
// Waits pass errorIsReady when the next call reports the error itself: a refused
// connect through the connect status, a reset through the failing send or recv.
void waitFor(int fd, bool forRead, Clock::time_point deadline, const std::stop_token& stop,
             bool errorIsReady = false) {
  // Each pass waits at most 50 ms, so a 10 s deadline takes up to about 200 passes; a Timeout pass
  // only rechecks stop and deadline.
  while (!stop.stop_requested() && Clock::now() < deadline) {
    const platform::WaitResult result = platform::waitReady(fd, forRead, kWaitStepMs);
    switch (result.readiness) {
      case platform::Readiness::Ready:
        return;
      case platform::Readiness::Timeout:
        continue;
      case platform::Readiness::Error:
        if (errorIsReady) return;
        raise("Socket failed");
      case platform::Readiness::Failed:
        raise(platform::withErrno("Socket select", result.errorNumber));
    }
  }
  // The loop ends only by stop or deadline; when both hold, stop wins and the text is "Connection
  // cancelled".
  raise(stop.stop_requested() ? "Connection cancelled" : "Connection timeout");
}

// An error condition on the connected socket (a reset from the Host) counts as
// readiness here: the following send or recv fails with it and reports the peer
// as gone ("Peer disconnected"), as a closed connection does.
void transferAll(int fd, std::span<std::uint8_t> bytes, bool receive, Clock::time_point deadline,
                 const std::stop_token& stop) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    // errorIsReady is true, so a socket error wakes the wait and the following call reports it.
    waitFor(fd, receive, deadline, stop, true);
    const auto rest = bytes.subspan(done);
    const platform::IoResult result =
        receive ? platform::receiveSome(fd, rest) : platform::sendSome(fd, rest);
    // Readiness without data: wait again under the same deadline.
    if (result.status == platform::IoStatus::WouldBlock) continue;
    // Zero bytes from a receive is the Host's orderly close; it and any failed call both become
    // "Peer disconnected".
    if (result.status != platform::IoStatus::Ok || result.bytes == 0) raise("Peer disconnected");
    done += result.bytes;
  }
}

platform::VideoSocket connectAndProve(SocketHandle controlSocket, const VideoOffer& offer,
                                      const std::stop_token& stop) {
  // The video connection reuses the control connection's addresses: its local address with the
  // port cleared so the kernel picks one, and its peer address with the offered port.
  const platform::SocketName local = platform::localName(controlSocket, "Video local route");
  const platform::SocketName peer = platform::peerName(controlSocket, "Video peer route");
  if (!local.isIpv6 || !peer.isIpv6 || offer.port == 0) raise("Invalid video route");

  const std::uint32_t interfaceIndex = connectedInterface(controlSocket);
  platform::Ipv6Endpoint localEndpoint = local.endpoint;
  localEndpoint.port = 0;
  platform::Ipv6Endpoint hostEndpoint = peer.endpoint;
  hostEndpoint.port = offer.port;

  platform::VideoSocket socket = platform::createTcp6Socket("Create video socket");
  const int fd = socket.fd();
  // Pinned to the control connection's interface and bound before connecting, so the video
  // connection takes the same route as the control connection.
  pinSocketToInterface(fd, interfaceIndex);
  platform::bindTo(fd, localEndpoint, "Bind video route");
  // Non-blocking, so every later wait goes through waitFor and obeys both stop and the deadline.
  platform::setNonBlocking(fd, "Nonblocking socket");

  const auto deadline = Clock::now() + kHandshakeDeadline;
  // false means the connect is still in progress: writability marks its end, and pendingError
  // tells success (0) from failure, which is raised as "Video connect status (errno=...)".
  if (!platform::startConnect(fd, hostEndpoint, "Connect video")) {
    waitFor(fd, false, deadline, stop, true);
    const int status = platform::pendingError(fd, "Video connect status");
    if (status != 0) raise(platform::withErrno("Video connect status", status));
  }

  std::array<std::uint8_t, 40> binding{};
  std::memcpy(binding.data(), kViewerMagic.data(), kViewerMagic.size());
  std::memcpy(binding.data() + kViewerMagic.size(), offer.videoToken.data(),
              offer.videoToken.size());
  // The binding holds the token, so it is wiped both when the send throws and when it succeeds.
  try {
    transferAll(fd, binding, false, deadline, stop);
  } catch (...) {
    base::secureWipe(binding);
    throw;
  }
  base::secureWipe(binding);

  std::array<std::uint8_t, 8> acknowledgement{};
  // Read under the same handshake deadline; a Host that closes before replying gives "Peer
  // disconnected".
  transferAll(fd, acknowledgement, true, deadline, stop);
  if (std::memcmp(acknowledgement.data(), kHostAcknowledgement.data(), 8) != 0) {
    raise("Video token acknowledgement rejected");
  }
  return socket;
}

}  // namespace

void receiveVideo(SocketHandle controlSocket, const VideoOffer& offer, std::stop_token stop,
                  const ImageCallback& onImage, const std::function<void()>& onConnected,
                  const std::shared_ptr<BufferedLogger>& logger) {
  // Any route, connect or token failure throws here, before onConnected; only a proven socket
  // reaches the loop.
  platform::VideoSocket socket = connectAndProve(controlSocket, offer, stop);
  const int fd = socket.fd();
  logInfo(logger, LogLevel::Info, "Video TCP token accepted; waiting for H.264 configuration");
  // The size is only logged; if reading it fails, 0 is logged.
  int receiveBuffer = 0;
  try {
    receiveBuffer = platform::receiveBufferSize(fd, "Video socket receive buffer");
  } catch (const std::exception&) {
    receiveBuffer = 0;  // only reported, never needed
  }
  logInfo(logger, LogLevel::Info,
          "Video socket receive buffer bytes=" + std::to_string(receiveBuffer));
  // Called once, after the token is accepted and before the first frame is read.
  if (onConnected) onConnected();

  VideoFrameReceiver receiver(logger);
  // Starting at the connect gives the Host 15 s for its first picture.
  auto lastImage = Clock::now();
  auto windowStart = Clock::now();
  std::uint64_t reads = 0;
  double readTotalMs = 0;
  double readMaxMs = 0;
  std::size_t queuedMax = 0;

  while (!stop.stop_requested()) {
    // Example: the last picture came at t=0 and since then only frames that yield none; every read
    // waits against t=15 s, so the first wait past it raises "Connection timeout".
    const auto frameDeadline = lastImage + kImageDeadline;
    try {
      queuedMax = std::max(queuedMax, platform::queuedBytes(fd, "Video socket queue"));
    } catch (const std::exception&) {
      // Statistics only.
    }

    const auto t0 = Clock::now();
    double headerWaitMs = 0;
    double payloadReadMs = 0;
    int readCalls = 0;
    // The first call in a frame is timed as the header wait and any later call as the payload
    // read; a third call would overwrite the payload time, not add to it.
    const wire::ReadExact readExact = [&](std::span<std::uint8_t> bytes) {
      const auto start = Clock::now();
      transferAll(fd, bytes, true, frameDeadline, stop);
      (readCalls++ == 0 ? headerWaitMs : payloadReadMs) = millisecondsSince(start);
    };
    wire::Frame frame;
    try {
      frame = wire::readFrame(readExact, kMaxVideoPayload);
    } catch (const std::exception&) {
      // A stop during a read surfaces as "Connection cancelled" from waitFor and becomes a normal
      // return here; every other error propagates.
      if (stop.stop_requested()) return;
      throw;
    }
    const double readMs = millisecondsSince(t0);
    // Example: a header at once and its payload 300 ms later give readMs of about 300, so one
    // warning with payloadReadMs near 300; each slow frame logs its own warning.
    if (readMs >= 250) {
      logInfo(logger, LogLevel::Warning,
              "Video receive delay: headerWaitMs=" + sixDecimals(headerWaitMs) +
                  " payloadReadMs=" + sixDecimals(payloadReadMs) +
                  " payloadBytes=" + std::to_string(frame.payload.size()));
    }

    // A null result, such as for parameter sets alone, leaves lastImage and so the 15 s deadline
    // unchanged.
    if (std::shared_ptr<const BgraImage> image = receiver.consume(frame)) {
      lastImage = Clock::now();
      if (onImage) onImage(std::move(image));
    }

    ++reads;
    readTotalMs += readMs;
    readMaxMs = std::max(readMaxMs, readMs);
    // reads is at least 1 after the increment, so the average is defined; all five counters
    // restart together with the window.
    if (Clock::now() - windowStart >= kStatisticsWindow) {
      logInfo(
          logger, LogLevel::Info,
          "Video receive: readAvgMs=" +
              sixDecimals(readTotalMs / static_cast<double>(std::max<std::uint64_t>(reads, 1))) +
              " readMaxMs=" + sixDecimals(readMaxMs) +
              " socketQueuedMaxBytes=" + std::to_string(queuedMax));
      windowStart = Clock::now();
      reads = 0;
      readTotalMs = 0;
      readMaxMs = 0;
      queuedMax = 0;
    }
  }
}

}  // namespace lumaro::remote
