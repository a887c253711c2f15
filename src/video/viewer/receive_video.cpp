/*
 * Opens the Viewer's video TCP stream beside an existing control connection and hands each decoded
 * image to a callback. connectAndProve reuses the control socket's local address, Host address and
 * interface with the offered port, connects without blocking, sends the magic and token, and
 * checks the Host's 8-byte acknowledgement. receiveVideo then reads wire frames through
 * transferAll, which waits for readiness under a deadline and the stop token. Each frame goes to
 * VideoFrameReceiver, and read timings are logged once per statistics window. Failures throw
 * std::runtime_error; a failure after a stop request returns quietly instead.
 */
#include "video/viewer/receive_video.h"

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
#include "video/viewer/video_frame_receiver.h"
#include "wire/frame_codec.h"

namespace lumaro::remote {
namespace {

using Clock = std::chrono::steady_clock;

// Opens the 40-byte binding; the token is copied into the 32 bytes after it.
constexpr std::string_view kViewerMagic = "LMVIDEO1";
// Compared byte for byte with the Host's 8-byte reply; any other reply rejects the connection.
constexpr std::string_view kHostAcknowledgement = "DDEMQL0!";
// One deadline covers the connect, the binding send and the acknowledgement together.
constexpr auto kHandshakeDeadline = std::chrono::seconds(10);
// Counted from the last decoded image, not from each read, so frames that yield no image still
// time out after 15 s.
constexpr auto kImageDeadline = std::chrono::seconds(15);
constexpr auto kStatisticsWindow = std::chrono::seconds(5);
constexpr std::size_t kMaxVideoPayload = 8'388'608;
constexpr auto kWaitStep = std::chrono::milliseconds(50);

[[noreturn]] void raise(const std::string& text) { throw std::runtime_error(text); }

std::string sixDecimals(double value) {
  char text[64];
  std::snprintf(text, sizeof text, "%f", value);
  return text;
}

double millisecondsSince(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

void logInfo(const std::shared_ptr<BufferedLogger>& logger, LogLevel level, std::string text) {
  if (logger) logger->log(LogCategory::ImageStream, level, std::move(text));
}

// Step text + " (errno=N)" for a failed socket call.
void check(SocketError error, const char* step) {
  if (error != 0) raise(socketErrorText(step, error));
}

// The connection's socket waits: readiness, or "Connection cancelled" on stop and
// "Connection timeout" at the deadline. An error condition counts as readiness: the
// next call reports it itself, a refused connect through the connect status, a reset
// through the failing send or recv.
WaitResult waitFor(const Socket& socket, SocketEvent event, Clock::time_point deadline,
                   const std::stop_token& stop) {
  const WaitResult result = socket.waitFor(event, deadline, stop, kWaitStep);
  // Only Ready and Exception return; Failed and Cancelled throw, and TimedOut falls through to the
  // timeout below.
  switch (result.status) {
    case WaitStatus::Ready:
    case WaitStatus::Exception:
      return result;
    case WaitStatus::Failed:
      raise(socketErrorText("Socket select", result.error));
    case WaitStatus::Cancelled:
      raise("Connection cancelled");
    case WaitStatus::TimedOut:
      break;
  }
  raise("Connection timeout");
}

// An error condition on the connected socket (a reset from the Host) counts as
// readiness here: the following send or recv fails with it and reports the peer
// as gone ("Peer disconnected"), as a closed connection does.
void transferAll(const Socket& socket, std::span<std::uint8_t> bytes, bool receive,
                 Clock::time_point deadline, const std::stop_token& stop) {
  // Loops because one send or recv may move only part of the span; e.g. 40 bytes sent as 25 then
  // 15 take two passes.
  std::size_t done = 0;
  while (done < bytes.size()) {
    waitFor(socket, receive ? SocketEvent::Readable : SocketEvent::Writable, deadline, stop);
    const auto rest = bytes.subspan(done);
    const IoResult result = receive ? socket.receiveSome(rest) : socket.sendSome(rest);
    // A wake-up with nothing to transfer waits again under the same deadline.
    if (result.status == IoStatus::WouldBlock) continue;
    // A receive of zero bytes is an orderly close and is reported like a failed call.
    if (result.status != IoStatus::Ok || result.bytes == 0) raise("Peer disconnected");
    done += result.bytes;
  }
}

Socket connectAndProve(const Socket& controlSocket, const VideoOffer& offer,
                       const std::stop_token& stop) {
  Ipv6Endpoint localEndpoint;
  Ipv6Endpoint hostEndpoint;
  const SocketError localError = controlSocket.localEndpoint(localEndpoint);
  if (localError != 0 && localError != kNotIpv6) {
    raise(socketErrorText("Video local route", localError));
  }
  const SocketError peerError = controlSocket.peerEndpoint(hostEndpoint);
  if (peerError != 0 && peerError != kNotIpv6) {
    raise(socketErrorText("Video peer route", peerError));
  }
  // kNotIpv6 passes the two checks above so that a non-IPv6 control route ends here as an invalid
  // route rather than as errno text.
  if (localError != 0 || peerError != 0 || offer.port == 0) raise("Invalid video route");

  const std::uint32_t interfaceIndex = connectedInterface(controlSocket);
  // Port 0 lets the system pick the local port while keeping the control connection's local
  // address.
  localEndpoint.port = 0;
  hostEndpoint.port = offer.port;

  SocketError error = 0;
  Socket socket = Socket::createTcp6(error);
  check(error, "Create video socket");
  // Before the connect: the window scale is agreed in the handshake.
  check(socket.setReceiveBufferSize(kVideoReceiveBufferBytes), "Video socket receive buffer");
  pinSocketToInterface(socket, interfaceIndex);
  check(socket.bind(localEndpoint), "Bind video route");
  // Non-blocking, so the connect, send and recv all go through waitFor and honour both the
  // deadline and stop.
  check(socket.setNonBlocking(true), "Nonblocking socket");

  const auto deadline = Clock::now() + kHandshakeDeadline;
  const IoResult connecting = socket.connect(hostEndpoint);
  if (connecting.status == IoStatus::Failed) {
    raise(socketErrorText("Connect video", connecting.error));
  }
  if (connecting.status == IoStatus::WouldBlock) {
    // An error condition already carries the connect's status (reading it clears it).
    const WaitResult ready = waitFor(socket, SocketEvent::Writable, deadline, stop);
    SocketError status = ready.status == WaitStatus::Exception ? ready.error : 0;
    // The pending error is read only when readiness brought no error of its own.
    if (status == 0) check(socket.pendingError(status), "Video connect status");
    check(status, "Video connect status");
  }

  std::array<std::uint8_t, 40> binding{};
  std::memcpy(binding.data(), kViewerMagic.data(), kViewerMagic.size());
  std::memcpy(binding.data() + kViewerMagic.size(), offer.videoToken.data(),
              offer.videoToken.size());
  // The binding holds the token, so it is wiped on the failure path before rethrowing and on the
  // success path below.
  try {
    transferAll(socket, binding, false, deadline, stop);
  } catch (...) {
    base::secureWipe(binding);
    throw;
  }
  base::secureWipe(binding);

  std::array<std::uint8_t, 8> acknowledgement{};
  transferAll(socket, acknowledgement, true, deadline, stop);
  if (std::memcmp(acknowledgement.data(), kHostAcknowledgement.data(), 8) != 0) {
    raise("Video token acknowledgement rejected");
  }
  return socket;
}

}  // namespace

void receiveVideo(const Socket& controlSocket, const VideoOffer& offer, std::stop_token stop,
                  const ImageCallback& onImage, const std::function<void()>& onConnected,
                  const std::shared_ptr<BufferedLogger>& logger) {
  // Throws before onConnected, so that callback runs only after the Host has accepted the token.
  const Socket socket = connectAndProve(controlSocket, offer, stop);
  logInfo(logger, LogLevel::Info, "Video TCP token accepted; waiting for H.264 configuration");
  int receiveBuffer = 0;
  if (socket.receiveBufferSize(receiveBuffer) != 0) {
    receiveBuffer = 0;  // only reported, never needed
  }
  logInfo(logger, LogLevel::Info,
          "Video socket receive buffer bytes=" + std::to_string(receiveBuffer));
  if (onConnected) onConnected();

  VideoFrameReceiver receiver(logger);
  auto lastImage = Clock::now();
  auto windowStart = Clock::now();
  std::uint64_t reads = 0;
  double readTotalMs = 0;
  double readMaxMs = 0;
  std::size_t queuedMax = 0;

  while (!stop.stop_requested()) {
    // Fixed for the whole frame, so the header and payload reads share one deadline.
    const auto frameDeadline = lastImage + kImageDeadline;
    std::size_t queued = 0;
    if (socket.queuedReceiveBytes(queued) == 0) {  // statistics only
      queuedMax = std::max(queuedMax, queued);
    }

    const auto t0 = Clock::now();
    double headerWaitMs = 0;
    double payloadReadMs = 0;
    int readCalls = 0;
    // The first call times the header wait; every later call overwrites payloadReadMs, which
    // therefore keeps only the last payload read.
    const wire::ReadExact readExact = [&](std::span<std::uint8_t> bytes) {
      const auto start = Clock::now();
      transferAll(socket, bytes, true, frameDeadline, stop);
      (readCalls++ == 0 ? headerWaitMs : payloadReadMs) = millisecondsSince(start);
    };
    wire::Frame frame;
    try {
      frame = wire::readFrame(readExact, kMaxVideoPayload);
    } catch (const std::exception&) {
      // After a stop request, any read failure, such as "Connection cancelled", ends the session
      // without an error.
      if (stop.stop_requested()) return;
      throw;
    }
    const double readMs = millisecondsSince(t0);
    if (readMs >= 250) {
      logInfo(logger, LogLevel::Warning,
              "Video receive delay: headerWaitMs=" + sixDecimals(headerWaitMs) +
                  " payloadReadMs=" + sixDecimals(payloadReadMs) +
                  " payloadBytes=" + std::to_string(frame.payload.size()));
    }

    // A frame may yield no image; only an image moves the 15 s image deadline.
    if (std::shared_ptr<const BgraImage> image = receiver.consume(frame)) {
      lastImage = Clock::now();
      if (onImage) onImage(std::move(image));
    }

    ++reads;
    readTotalMs += readMs;
    readMaxMs = std::max(readMaxMs, readMs);
    // Averages are taken over the reads in this window; e.g. 300 reads totalling 600 ms log
    // readAvgMs=2.000000. The max with 1 guards the division.
    if (Clock::now() - windowStart >= kStatisticsWindow) {
      logInfo(
          logger, LogLevel::Info,
          "Video receive: readAvgMs=" +
              sixDecimals(readTotalMs / static_cast<double>(std::max<std::uint64_t>(reads, 1))) +
              " readMaxMs=" + sixDecimals(readMaxMs) +
              " socketQueuedMaxBytes=" + std::to_string(queuedMax));
      // Every counter restarts, so each log line covers only its own window.
      windowStart = Clock::now();
      reads = 0;
      readTotalMs = 0;
      readMaxMs = 0;
      queuedMax = 0;
    }
  }
}

}  // namespace lumaro::remote
