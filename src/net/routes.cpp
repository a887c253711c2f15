/*
 * Provides route helpers for IPv6 sockets: finding which interface really carries a connected
 * socket, pinning a socket to an interface, and bounded, cancellable waits and exact-length
 * transfers. connectedInterface combines the socket's endpoints, the table of up interface
 * addresses and a route lookup, and throws RouteError unless exactly one interface both owns the
 * local address and carries the traffic. waitSocket turns a WaitResult into a Winsock-style code.
 * transferExact repeats waitSocket followed by a partial send or receive until the whole span is
 * done.
 */
#include "net/routes.h"

#include <set>

#include "net/interface_table.h"
#include "net/socket_error.h"

namespace lumaro::remote {
namespace {

// waitFor checks for a stop at least this often.
constexpr auto kWaitStep = std::chrono::milliseconds(100);

}  // namespace

std::uint32_t connectedInterface(const Socket& socket) {
  Ipv6Endpoint local;
  Ipv6Endpoint peer;
  if (socket.localEndpoint(local) != 0 || local.address.isUnspecified() ||
      socket.peerEndpoint(peer) != 0 || (peer.address.isLinkLocal() && peer.scopeId == 0)) {
    throw RouteError("Cannot identify connected IPv6 route");
  }
  const auto addresses = listUpInterfaceAddresses();
  if (!addresses) {
    throw RouteError("Connected IPv6 interface is unavailable");
  }
  // A set counts each interface once, so an address listed twice on the same interface is not
  // taken for ambiguity.
  std::set<std::uint32_t> owners;
  for (const InterfaceAddress& entry : *addresses) {
    // A scoped local address can only be owned by the interface its scope names.
    if (local.scopeId != 0 && entry.interfaceIndex != local.scopeId) {
      continue;
    }
    // An address whose duplicate address detection failed cannot own the connection.
    if (!entry.dadFailed && entry.address == local.address) {
      owners.insert(entry.interfaceIndex);
    }
  }
  if (owners.size() > 1) {
    throw RouteError("Ambiguous connected IPv6 interface");
  }
  if (owners.empty()) {
    throw RouteError("Connected IPv6 interface is unavailable");
  }
  const std::uint32_t owner = *owners.begin();

  std::uint32_t carrier = 0;
  // For a link-local peer the scope itself names the link, so no route lookup is needed.
  if (peer.address.isLinkLocal()) {
    carrier = peer.scopeId;
  } else {
    std::uint32_t pinned = 0;
    socket.pinnedInterface(pinned);
    const auto route = routeTo(peer.address, peer.scopeId, local.address, pinned);
    if (!route) {
      throw RouteError("Connected IPv6 interface is unavailable");
    }
    // A local route means the peer is one of this machine's own addresses, so the owner carries
    // the traffic.
    carrier = route->local ? owner : route->interfaceIndex;
  }
  // For example, a local address owned by interface 3 but routed through interface 5 is reported
  // as ambiguous.
  if (carrier != owner) {
    throw RouteError("Ambiguous connected IPv6 interface");
  }
  return owner;
}

void pinSocketToInterface(Socket& socket, std::uint32_t interfaceIndex) {
  // Binding to the device is the strong-host guarantee: the socket neither sends nor
  // receives through any other interface, so the receive-policy check passes with it.
  if (interfaceIndex == 0 || socket.pinToInterface(interfaceIndex) != 0) {
    throw RouteError("Cannot pin IPv6 socket to Control interface");
  }
}

std::int32_t waitSocket(const Socket& socket, bool forRead, SteadyDeadline deadline,
                        std::stop_token stopToken) {
  const WaitResult result = socket.waitFor(forRead ? SocketEvent::Readable : SocketEvent::Writable,
                                           deadline, stopToken, kWaitStep);
  switch (result.status) {
    case WaitStatus::Ready:
      return 0;
    case WaitStatus::Cancelled:
      return kCodeCancelled;
    case WaitStatus::TimedOut:
      return kCodeTimedOut;
    case WaitStatus::Exception:
      // An exceptional condition with no pending error is reported as a reset, 10054.
      return result.error != 0 ? winsockCode(result.error) : kCodeConnectionReset;
    case WaitStatus::Failed:
      break;
  }
  return winsockCode(result.error);
}

std::int32_t transferExact(const Socket& socket, std::span<std::uint8_t> bytes, bool receive,
                           SteadyDeadline deadline, std::stop_token stopToken) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    // Waiting before every attempt rechecks the deadline and the stop between partial transfers.
    if (const std::int32_t code = waitSocket(socket, receive, deadline, stopToken); code != 0) {
      return code;
    }
    // Never blocking: a socket left in blocking mode must not wait past the deadline (a
    // blocking send waits until everything is queued, however long that takes).
    const auto rest = bytes.subspan(done);
    const IoResult result = receive ? socket.receiveAvailable(rest) : socket.sendAvailable(rest);
    switch (result.status) {
      case IoStatus::Ok:
        // Partial progress: after 10 of 40 bytes, done is 10 and the next pass asks for the
        // remaining 30.
        done += result.bytes;
        break;
      case IoStatus::WouldBlock:
        // The readiness was spurious, so the loop simply waits again.
        break;
      case IoStatus::Closed:
        // A peer that ends the stream partway, for example after 10 of 40 bytes, yields 10054.
        return kCodeConnectionReset;
      case IoStatus::Failed:
        return winsockCode(result.error);
    }
  }
  return 0;
}

}  // namespace lumaro::remote
