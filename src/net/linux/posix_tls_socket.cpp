/*
 * Thin POSIX helpers for the TLS socket layer: recv and send that retry on EINTR and return 0 or
 * the errno, per-socket receive and send time-outs, and a shutdown of both directions.
 */
#include <sys/socket.h>
#include <sys/time.h>

#include <cerrno>

#include "net/tls_socket.h"

namespace lumaro::remote::platform {

int tlsReceive(SocketHandle socket, std::span<std::uint8_t> buffer, std::size_t& received) {
  received = 0;
  for (;;) {
    const ssize_t n = ::recv(socket, buffer.data(), buffer.size(), 0);
    if (n >= 0) {
      // A recv result of 0 means the peer closed the stream; it is reported as success with
      // received left at 0.
      received = static_cast<std::size_t>(n);
      return 0;
    }
    if (errno != EINTR) {
      return errno;
    }
  }
}

int tlsSend(SocketHandle socket, std::span<const std::uint8_t> bytes, std::size_t& sent) {
  sent = 0;
  for (;;) {
    // MSG_NOSIGNAL makes a send to a closed peer fail with EPIPE instead of raising SIGPIPE.
    const ssize_t n = ::send(socket, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n >= 0) {
      sent = static_cast<std::size_t>(n);
      return 0;
    }
    if (errno != EINTR) {
      return errno;
    }
  }
}

int setSocketTimeouts(SocketHandle socket, int milliseconds, bool receive, bool send) {
  timeval value{};
  // Splits the milliseconds into the timeval pair: 1500 becomes 1 s and 500000 µs.
  value.tv_sec = milliseconds / 1000;
  value.tv_usec = static_cast<suseconds_t>(milliseconds % 1000) * 1000;
  if (receive && ::setsockopt(socket, SOL_SOCKET, SO_RCVTIMEO, &value, sizeof value) != 0) {
    return errno;
  }
  if (send && ::setsockopt(socket, SOL_SOCKET, SO_SNDTIMEO, &value, sizeof value) != 0) {
    return errno;
  }
  return 0;
}

void shutdownSocket(SocketHandle socket) {
  if (socket >= 0) {
    ::shutdown(socket, SHUT_RDWR);
  }
}

}  // namespace lumaro::remote::platform
