#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <span>
#include <stop_token>
#include <string>
#include <vector>

#include "net/network_kind.h"
#include "net/socket.h"
#include "video/h264_access_unit.h"
#include "video/host/session_snapshot.h"
#include "video/video_offer.h"

namespace lumaro::remote {

// The Host's plain TCP video connection of one session. It listens on the control
// connection's local address and interface, offers its port and a single-use
// 32-byte token (sent to the Viewer inside TLS), accepts exactly one connection
// from the control peer's address and scope over the same interface that proves
// the token, and then carries VideoConfiguration and VideoFrame frames one way.
// Binding to the authenticated control connection is what stands in for
// encryption here.
//
// accept() runs on the session thread, sendAccessUnit() on the streaming thread
// strictly after accept() returned; close() may be called from any thread and
// ends every wait within about 50 ms. After any error in accept() or
// sendAccessUnit() the channel is reset (sockets closed, token wiped) and unusable.
// Every failure raises std::runtime_error carrying the designed text.
class PlainVideoChannel {
 public:
  // Bytes of encoded video that may wait unsent in the kernel before a send waits: a few
  // frames (about 5 at the starting 6 Mbit/s and 60 fps, 2.5 at the 12 Mbit/s cap), so
  // a fast link never idles between frames, while a link slower than the bitrate holds
  // the streaming loop in sendAccessUnit (its sendMs) instead of queueing. Without it
  // the kernel send queue grows to megabytes and seconds of delay while every send
  // looks instant, and the bitrate controller never sees the congestion.
  static constexpr std::uint32_t kNotSentLowWatermark = 64 * 1024;

  // Listens beside the connected IPv6 control socket (not owned; read only here).
  explicit PlainVideoChannel(const Socket& controlSocket);
  ~PlainVideoChannel();
  PlainVideoChannel(const PlainVideoChannel&) = delete;
  PlainVideoChannel& operator=(const PlainVideoChannel&) = delete;

  // Port and token for the ServerHello.
  VideoOffer offerEndpoint() const;
  std::uint32_t interfaceIndex() const { return interfaceIndex_; }
  NetworkKind networkKind() const;

  // Waits up to 10 s for the Viewer's connection, checks peer, interface and token,
  // and acknowledges it. A connection that fails a check is closed (and reported to the
  // refusal log) and the wait goes on; at the deadline the last refusal's text is raised.
  // The token is used up by the first call, whatever happens.
  void accept(const SessionSnapshot& snapshot, std::stop_token stop);
  // Receives one line for each connection accept() refused. Before accept().
  void setRefusalLog(std::function<void(const std::string&)> log) { refusedLog_ = std::move(log); }

  // Sends a VideoConfiguration when the parameter sets changed, then one VideoFrame;
  // everything within 2 s.
  void sendAccessUnit(const H264AccessUnit& unit, std::stop_token stop);

  // Clears the open flag: a wait in progress ends with "Video cancelled" (which
  // resets the channel) and later calls find the channel not ready. The sockets
  // themselves are closed by that reset or by the destructor, on the owning thread.
  // Any thread. Returns whether the channel was open.
  bool close();

  // Frames sent so far (the last sequence number).
  std::uint64_t sentFrames() const { return sentFrames_; }

 private:
  void reset() noexcept;
  void waitReady(const Socket& socket, SocketEvent event,
                 std::chrono::steady_clock::time_point deadline, const std::stop_token& stop);
  void transferExact(const Socket& socket, std::span<std::uint8_t> bytes, bool receive,
                     std::chrono::steady_clock::time_point deadline, const std::stop_token& stop);
  void acceptChecked(const SessionSnapshot& snapshot, const std::stop_token& stop);
  // Checks an accepted connection; empty when it is the Viewer's (it becomes
  // connection_), otherwise the refusal's text.
  std::string admitConnection(Socket::Accepted& accepted,
                              std::chrono::steady_clock::time_point deadline,
                              const std::stop_token& stop);
  void sendChecked(const H264AccessUnit& unit, const std::stop_token& stop);

  Socket listener_;
  Socket connection_;
  Ipv6Endpoint controlPeer_;
  std::uint16_t port_ = 0;
  std::array<std::uint8_t, 32> videoToken_{};
  std::atomic<bool> open_{true};
  bool tokenUsed_ = false;
  bool connected_ = false;
  std::vector<std::uint8_t> lastConfiguration_;
  std::uint64_t sentFrames_ = 0;
  std::uint32_t interfaceIndex_ = 0;
  std::function<void(const std::string&)> refusedLog_;
};

}  // namespace lumaro::remote
