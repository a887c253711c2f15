/*
 * Opens an IPv6-only TCP listener for control connections on the given address, with the port left
 * for the kernel to choose, and hands out accepted connections one at a time. The constructor
 * throws on any failing step, naming the step and its errno. acceptOne waits at most 50 ms and
 * returns an invalid Socket whenever no connection is ready, so the caller can check its stop
 * token between calls.
 */
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <string>

#include "net/ipv6_address.h"
#include "session/control_listener.h"

namespace lumaro::remote {
namespace {

[[noreturn]] void raiseStep(const char* step, int errnoValue) {
  throw std::runtime_error(std::string(step) + " (errno=" + std::to_string(errnoValue) + ")");
}

}  // namespace

ControlListener::ControlListener(const std::string& listenAddress) {
  std::int32_t code = 0;
  socket_ = Socket::createTcp6(code);
  if (!socket_.valid()) raiseStep("Create control listener", errno);
  const int one = 1;
  // With IPV6_V6ONLY on, IPv4-mapped connections are not accepted on this socket.
  if (::setsockopt(socket_.native(), IPPROTO_IPV6, IPV6_V6ONLY, &one, sizeof one) != 0) {
    raiseStep("IPv6 listener", errno);
  }
  const auto address = Ipv6Address::parse(listenAddress);
  if (!address) throw std::runtime_error("Invalid listen address");
  // sin6_port stays zero, so bind picks a free port, which getsockname reads back below.
  sockaddr_in6 local{};
  local.sin6_family = AF_INET6;
  std::memcpy(&local.sin6_addr, address->bytes.data(), 16);
  if (::bind(socket_.native(), reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0 ||
      ::listen(socket_.native(), 8) != 0) {
    raiseStep("Listen control", errno);
  }
  if (socket_.setNonBlocking(true) != 0) raiseStep("Nonblocking socket", errno);
  sockaddr_in6 bound{};
  socklen_t length = sizeof bound;
  if (::getsockname(socket_.native(), reinterpret_cast<sockaddr*>(&bound), &length) != 0) {
    raiseStep("Control port", errno);
  }
  port_ = ntohs(bound.sin6_port);
}

Socket ControlListener::acceptOne(std::stop_token stop) {
  if (stop.stop_requested()) return Socket();
  pollfd entry{socket_.native(), POLLIN, 0};
  // The short timeout keeps the stop token checked about every 50 ms.
  const int ready = ::poll(&entry, 1, 50);
  if (ready < 0) {
    // An interrupted wait counts as a round with nothing ready.
    if (errno == EINTR) return Socket();
    raiseStep("Socket select", errno);
  }
  if (ready == 0) return Socket();
  if ((entry.revents & (POLLERR | POLLNVAL)) != 0) throw std::runtime_error("Socket failed");
  // SOCK_CLOEXEC keeps the accepted descriptor out of any child process.
  Socket accepted(::accept4(socket_.native(), nullptr, nullptr, SOCK_CLOEXEC));
  // A connection that vanished between the wait and the accept is no failure.
  if (!accepted.valid()) return Socket();
  if (accepted.setNonBlocking(true) != 0) raiseStep("Nonblocking socket", errno);
  return accepted;
}

}  // namespace lumaro::remote
