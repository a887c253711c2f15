#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <span>
#include <stop_token>

#include "base/unique_fd.h"
#include "net/ipv6_endpoint.h"
#include "net/socket_error.h"

namespace lumaro::remote {

using SteadyDeadline = std::chrono::steady_clock::time_point;

// Outcome of one send, receive or connect call. WouldBlock: a non-blocking socket has
// nothing to do now (also an expired SO_RCVTIMEO/SO_SNDTIMEO on a blocking one, and a
// connect still under way); error then holds the platform's number for it.
enum class IoStatus { Ok, WouldBlock, Closed, Failed };
struct IoResult {
  IoStatus status = IoStatus::Failed;
  std::size_t bytes = 0;
  SocketError error = 0;  // nonzero exactly for WouldBlock and Failed
};

// What a readiness wait waits for. PeerFinished: the peer ended its sending (or the
// connection broke), also while unread bytes are still queued.
enum class SocketEvent { Readable, Writable, PeerFinished };

// Outcome of a readiness wait. Exception: the socket reports an error condition (or a
// hang-up without the awaited event); error is its pending error, 0 when it has none.
// Failed: the wait itself failed with error.
enum class WaitStatus { Ready, TimedOut, Cancelled, Exception, Failed };
struct WaitResult {
  WaitStatus status = WaitStatus::TimedOut;
  SocketError error = 0;
};

// One IPv6 TCP socket, the only socket type of the system: the control listener and
// its connections, the probe, the route-pinned connect, the video and audio channels,
// discovery. Owns its descriptor (closed on destruction). Every call reports failure as
// the platform's error number (SocketError) and never throws or touches errno for the
// caller. Calls marked const change nothing about which descriptor is owned, so a
// borrowed `const Socket&` (the control connection's socket, say) can be read, waited
// on and shut down. Move-only. One thread uses a socket at a time, except
// shutdownBoth(), which any thread may call to unblock the one using it.
class Socket {
 public:
  struct Accepted;

  Socket() = default;
  // Takes ownership of a socket descriptor (a test's, or an accepted one); -1 for none.
  explicit Socket(int descriptor) noexcept : fd_(descriptor) {}

  // A new IPv6 stream socket, close-on-exec and with IPV6_V6ONLY set, so no IPv4 peer
  // can ever reach it through a v4-mapped address. Invalid with error set on failure.
  static Socket createTcp6(SocketError& error);

  bool valid() const { return fd_.valid(); }
  // The descriptor, for diagnostics and tests; the Socket keeps ownership.
  int native() const { return fd_.get(); }
  void close() { fd_.reset(); }

  SocketError setNonBlocking(bool nonBlocking);
  // Makes the socket send and receive only through the interface (SO_BINDTOIFINDEX).
  // A socket already pinned to that interface is left alone: re-pinning needs
  // CAP_NET_RAW on Linux, and the supervisor re-checks every second. An index that
  // names no interface of the calling thread's namespace is refused.
  SocketError pinToInterface(std::uint32_t interfaceIndex);
  // The interface the socket is pinned to, 0 when none.
  SocketError pinnedInterface(std::uint32_t& interfaceIndex) const;
  SocketError bind(const Ipv6Endpoint& local);
  SocketError listen(int backlog);
  // Ok when connected at once, WouldBlock while a non-blocking connect is under way
  // (then wait for Writable and read pendingError), otherwise Failed.
  IoResult connect(const Ipv6Endpoint& peer);

  // A connection waiting on a (non-blocking) listener: Ok with the new socket, which is
  // blocking, close-on-exec and IPv6-only like the listener; WouldBlock when none waits.
  Accepted acceptNow() const;
  // Waits (in steps of `step`) for a connection until the deadline or a stop: the
  // accept loop of a listener that must also notice a stop.
  Accepted accept(SteadyDeadline deadline, std::stop_token stop,
                  std::chrono::milliseconds step = std::chrono::milliseconds(100)) const;

  // kNotIpv6 for a socket of another family (one a test made).
  SocketError localEndpoint(Ipv6Endpoint& out) const;
  SocketError peerEndpoint(Ipv6Endpoint& out) const;
  // SO_ERROR of a socket whose connect finished (0 = connected); the call's own failure
  // is the return value.
  SocketError pendingError(SocketError& value) const;

  // One call each; sends never raise SIGPIPE, EINTR is retried. Closed: the peer ended
  // the stream (a receive of 0 bytes). The socket's blocking mode applies...
  IoResult sendSome(std::span<const std::uint8_t> bytes) const;
  IoResult receiveSome(std::span<std::uint8_t> bytes) const;
  // ...except here: these never block, even on a blocking socket.
  IoResult sendAvailable(std::span<const std::uint8_t> bytes) const;
  IoResult receiveAvailable(std::span<std::uint8_t> bytes) const;
  // Copies queued bytes without consuming them; never blocks.
  IoResult peekAvailable(std::span<std::uint8_t> bytes) const;

  // One wait of at most `timeout`, without regard to stops.
  WaitResult waitOnce(SocketEvent event, std::chrono::milliseconds timeout) const;
  // Waits in steps of at most `step` until the event, the deadline (TimedOut) or a stop
  // (Cancelled), whichever comes first; a stop is noticed within one step.
  WaitResult waitFor(SocketEvent event, SteadyDeadline deadline, std::stop_token stop,
                     std::chrono::milliseconds step = std::chrono::milliseconds(100)) const;
  // The same, and also Cancelled once keepWaiting is false (noticed within one step):
  // for a channel that another thread may close without a stop.
  WaitResult waitFor(SocketEvent event, SteadyDeadline deadline, std::stop_token stop,
                     const std::atomic<bool>& keepWaiting,
                     std::chrono::milliseconds step = std::chrono::milliseconds(100)) const;

  // TCP_NODELAY.
  SocketError setNoDelay(bool enabled);
  // TCP_NOTSENT_LOWAT: the socket reports writable, and a non-blocking send takes more,
  // only while fewer than `bytes` sent bytes wait in the kernel unsent, so a sender
  // feels a slow link instead of queueing seconds of data.
  SocketError setNotSentLowWatermark(std::uint32_t bytes);
  SocketError notSentLowWatermark(std::uint32_t& bytes) const;
  // SO_RCVBUF as requested (the kernel doubles it for its bookkeeping and reports that).
  SocketError setReceiveBufferSize(int bytes);
  SocketError receiveBufferSize(int& bytes) const;
  // SO_RCVTIMEO and/or SO_SNDTIMEO of a blocking socket.
  SocketError setTimeouts(std::chrono::milliseconds timeout, bool receive, bool send);
  // Bytes received and not yet read (FIONREAD).
  SocketError queuedReceiveBytes(std::size_t& bytes) const;
  // Bytes handed to send that the kernel has not sent yet (SIOCOUTQNSD).
  SocketError unsentBytes(std::size_t& bytes) const;

  // Both directions; ignores errors (the peer may already be gone). Any thread.
  void shutdownBoth() const;

 private:
  base::UniqueFd fd_;
};

struct Socket::Accepted {
  IoStatus status = IoStatus::Failed;  // Ok, WouldBlock (no connection yet) or Failed
  SocketError error = 0;
  WaitStatus wait = WaitStatus::Ready;  // for accept(): why no connection came
  Socket socket;
  Ipv6Endpoint peer;
};

}  // namespace lumaro::remote
