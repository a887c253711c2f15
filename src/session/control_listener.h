#pragma once

#include <cstdint>
#include <stop_token>
#include <string>

#include "net/socket.h"

namespace lumaro::remote {

// The Host's control listener: one non-blocking IPv6-only TCP socket on a port the
// system picks. Owned and used by the service worker only.
class ControlListener {
 public:
  // Creates, binds (port 0) and listens with a backlog of 8. Throws std::runtime_error
  // with the failing step ("Create control listener", "IPv6 listener", "Listen control",
  // "Nonblocking socket", "Control port") followed by " (errno=N)", or "Invalid listen
  // address" when listenAddress is not numeric IPv6 text.
  explicit ControlListener(const std::string& listenAddress);

  std::uint16_t port() const { return port_; }

  // Waits up to 50 ms (less on stop) for a connection and accepts one, made
  // non-blocking. An invalid Socket when none came. Throws "Socket select (errno=N)"
  // when the wait fails, "Socket failed" on an error condition of the listener, and
  // "Nonblocking socket (errno=N)" when the accepted socket cannot be switched.
  Socket acceptOne(std::stop_token stop);

 private:
  Socket socket_;
  std::uint16_t port_ = 0;
};

}  // namespace lumaro::remote
