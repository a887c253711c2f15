/*
 * Opens the listening socket for control connections and hands out accepted connections one at a
 * time. The constructor runs create, address parse, bind, listen, non-blocking and port read-back
 * in that order and throws at the first failing step. acceptOne is then polled: each call waits at
 * most 50 ms, so a caller looping on it notices a stop between waits.
 */
#include "session/control_listener.h"

#include <chrono>
#include <stdexcept>
#include <utility>

#include "net/ipv6_address.h"
#include "net/socket_error.h"

namespace lumaro::remote {

ControlListener::ControlListener(const std::string& listenAddress) {
  SocketError error = 0;
  // The socket layer makes every socket IPv6-only, which is the listener's second step.
  socket_ = Socket::createTcp6(error);
  if (!socket_.valid()) throw std::runtime_error(socketErrorText("Create control listener", error));
  const auto address = Ipv6Address::parse(listenAddress);
  if (!address) throw std::runtime_error("Invalid listen address");
  Ipv6Endpoint local;
  local.address = *address;
  // The short-circuit keeps the bind's error when the bind fails, so the text reports that errno
  // and not a listen that never ran.
  if ((error = socket_.bind(local)) != 0 || (error = socket_.listen(8)) != 0) {
    throw std::runtime_error(socketErrorText("Listen control", error));
  }
  if ((error = socket_.setNonBlocking(true)) != 0) {
    throw std::runtime_error(socketErrorText("Nonblocking socket", error));
  }
  Ipv6Endpoint bound;
  // The port is left for the system to choose, so the only way to learn it is to read the bound
  // endpoint back.
  if ((error = socket_.localEndpoint(bound)) != 0) {
    throw std::runtime_error(socketErrorText("Control port", error));
  }
  port_ = bound.port;
}

Socket ControlListener::acceptOne(std::stop_token stop) {
  if (stop.stop_requested()) return Socket();
  const WaitResult wait = socket_.waitOnce(SocketEvent::Readable, std::chrono::milliseconds(50));
  if (wait.status == WaitStatus::Failed) {
    throw std::runtime_error(socketErrorText("Socket select", wait.error));
  }
  if (wait.status == WaitStatus::Exception) throw std::runtime_error("Socket failed");
  // A wait that simply times out is not Ready either, so a quiet 50 ms yields an invalid Socket
  // and the caller calls again.
  if (wait.status != WaitStatus::Ready) return Socket();
  Socket::Accepted accepted = socket_.acceptNow();
  // A connection that vanished between the wait and the accept is no failure.
  if (accepted.status != IoStatus::Ok) return Socket();
  if (const SocketError error = accepted.socket.setNonBlocking(true); error != 0) {
    throw std::runtime_error(socketErrorText("Nonblocking socket", error));
  }
  return std::move(accepted.socket);
}

}  // namespace lumaro::remote
