#pragma once

#include <chrono>
#include <cstdint>
#include <span>
#include <stdexcept>
#include <stop_token>

#include "net/network_kind.h"
#include "net/socket.h"

namespace lumaro::remote {

// A route operation that could not be done; what() is the designed text.
class RouteError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Wired (a hardware Ethernet device), wireless (an 802.11 device) or unknown (index 0,
// down, virtual: veth, bridge, tun, loopback). Any thread.
NetworkKind classifyInterface(std::uint32_t interfaceIndex);

// Index of the interface that carries the connected IPv6 socket's traffic: the peer's
// scope for a link-local peer, otherwise the interface of the route to the peer (from
// the socket's local address, through its pinned interface if any). It must also be
// the one up interface owning the local address (restricted to the local scope id when
// it has one): Linux accepts a connection for any of its addresses on any interface, so
// an address on one interface (a ULA on the loopback, say) can carry traffic of another,
// and channels pinned by that address would listen where the peer never sends. A
// connection to one of our own addresses never leaves the machine: the owner carries it.
// Throws RouteError "Cannot identify connected IPv6 route" (no IPv6 local or peer
// address, an unspecified local address, a link-local peer without scope),
// "Ambiguous connected IPv6 interface" (two owners, or owner and carrier disagree) or
// "Connected IPv6 interface is unavailable" (no owner, no route, tables unreadable).
// Does not change the socket.
std::uint32_t connectedInterface(const Socket& socket);

// Makes the socket send and receive only through the interface (strong-host: traffic of
// another link never reaches it). Pinning to the interface the socket is already pinned
// to is a no-op, so a periodic re-check never needs extra privilege. Throws RouteError
// "Cannot pin IPv6 socket to Control interface" for index 0 or a refused pin.
void pinSocketToInterface(Socket& socket, std::uint32_t interfaceIndex);

// Waits until the socket is readable (or writable) in steps of at most 100 ms. Returns 0
// when ready, 995 on a stop request, 10060 at or after the deadline, the socket's pending
// error (10054 when there is none) on an exceptional condition, or the wait's own error.
std::int32_t waitSocket(const Socket& socket, bool forRead, SteadyDeadline deadline,
                        std::stop_token stopToken);

// Sends (or receives, when receive is true) exactly bytes.size() bytes on a non-blocking
// socket, waiting with waitSocket before each attempt. 0 on success, 10054 when the peer
// ends the stream before all bytes arrived, otherwise the code from waitSocket or the
// socket. Never raises SIGPIPE, and never waits past the deadline even on a socket that
// was left blocking.
std::int32_t transferExact(const Socket& socket, std::span<std::uint8_t> bytes, bool receive,
                           SteadyDeadline deadline, std::stop_token stopToken);

}  // namespace lumaro::remote
