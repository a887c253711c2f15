#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

// Thin socket layer of the video connections (the plain video channel, the
// Viewer's video client and the loopback check). Every function that can fail
// for a platform reason throws std::runtime_error with the caller's step text
// followed by " (errno=N)".
namespace lumaro::remote::platform {

// An IPv6 socket address in host byte order.
struct Ipv6Endpoint {
  std::array<std::uint8_t, 16> address{};
  std::uint16_t port = 0;
  std::uint32_t scopeId = 0;

  bool isUnspecified() const;
};

// Owns one socket descriptor; closes it on destruction.
class VideoSocket {
 public:
  VideoSocket() = default;
  explicit VideoSocket(int fd) noexcept : fd_(fd) {}
  ~VideoSocket() { close(); }
  VideoSocket(VideoSocket&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
  VideoSocket& operator=(VideoSocket&& other) noexcept;
  VideoSocket(const VideoSocket&) = delete;
  VideoSocket& operator=(const VideoSocket&) = delete;

  int fd() const { return fd_; }
  bool isOpen() const { return fd_ >= 0; }
  void close() noexcept;

 private:
  int fd_ = -1;
};

// A new IPv6 TCP socket (close-on-exec).
VideoSocket createTcp6Socket(const std::string& step);

// Address of a socket; isIpv6 is false (and the endpoint empty) for another family.
struct SocketName {
  bool isIpv6 = false;
  Ipv6Endpoint endpoint;
};
SocketName localName(int fd, const std::string& step);
SocketName peerName(int fd, const std::string& step);

void setIpv6Only(int fd, const std::string& step);
void setNonBlocking(int fd, const std::string& step);
void setNoDelay(int fd, const std::string& step);
// SO_SNDTIMEO and SO_RCVTIMEO, for the blocking sockets of the loopback check.
void setTimeouts(int fd, int milliseconds, const std::string& step);
void bindTo(int fd, const Ipv6Endpoint& endpoint, const std::string& step);
void listenOn(int fd, int backlog, const std::string& step);

// accept() on a (non-blocking) listener; the new socket is blocking and close-on-exec.
struct Accepted {
  VideoSocket socket;
  SocketName peer;
};
Accepted acceptOne(int listener, const std::string& step);

// Non-blocking connect: true when connected at once, false when in progress;
// any other failure throws.
bool startConnect(int fd, const Ipv6Endpoint& endpoint, const std::string& step);
// Blocking connect of a blocking socket.
void connectBlocking(int fd, const Ipv6Endpoint& endpoint, const std::string& step);
// SO_ERROR of the socket (0 = none).
int pendingError(int fd, const std::string& step);
// Bytes waiting in the receive queue (FIONREAD).
std::size_t queuedBytes(int fd, const std::string& step);
// SO_RCVBUF.
int receiveBufferSize(int fd, const std::string& step);
void shutdownBoth(int fd) noexcept;

enum class Readiness { Ready, Timeout, Error, Failed };
struct WaitResult {
  Readiness readiness = Readiness::Timeout;
  int errorNumber = 0;  // for Failed
};
// Waits up to timeoutMs for readability (or writability); Error means the socket
// reports an error condition.
WaitResult waitReady(int fd, bool forRead, int timeoutMs);

// WouldBlock also reports an expired SO_RCVTIMEO/SO_SNDTIMEO on a blocking socket.
enum class IoStatus { Ok, WouldBlock, Closed, Failed };
struct IoResult {
  IoStatus status = IoStatus::Failed;
  std::size_t bytes = 0;
  int errorNumber = 0;
};
// One send/recv call; never raises SIGPIPE. Closed = the peer ended the stream (recv 0).
IoResult sendSome(int fd, std::span<const std::uint8_t> bytes);
IoResult receiveSome(int fd, std::span<std::uint8_t> bytes);

// Step text + " (errno=N)".
std::string withErrno(const std::string& step, int errorNumber);

}  // namespace lumaro::remote::platform
