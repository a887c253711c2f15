#include "net/route_pinned_connect.h"

#include <utility>

#include "net/ipv6_address.h"
#include "net/routes.h"
#include "net/socket.h"
#include "net/socket_error.h"

namespace lumaro::remote {
namespace {

using Clock = std::chrono::steady_clock;

constexpr auto kConnectLimit = std::chrono::seconds(3);

std::optional<TlsConnection> fail(std::string& error, std::string text) {
  error = std::move(text);
  return std::nullopt;
}

std::string withCode(const char* step, std::int32_t code) {
  return std::string(step) + ": " + std::to_string(code);
}

// Shuts the socket down before it is closed on every failure path.
struct ShutdownOnFailure {
  Socket& socket;
  bool armed = true;
  ~ShutdownOnFailure() {
    if (armed) socket.shutdownBoth();
  }
};

}  // namespace

std::optional<TlsConnection> connectTls(const ProbeResult& probe, Clock::time_point expiresAt,
                                        const IdentityLocation& identity, std::stop_token stopToken,
                                        TlsStream::LogCallback log, std::string& error) {
  error.clear();
  if (stopToken.stop_requested()) {
    return fail(error, "TLS connect cancelled");
  }
  if (!probe.passed || Clock::now() >= expiresAt || probe.interfaceIndex == 0) {
    return fail(error, "TLS connect requires a fresh successful probe with its source interface");
  }

  const auto peerAddress = Ipv6Address::parse(probe.address);
  const auto localAddress = Ipv6Address::parse(probe.localAddress);
  if (probe.port == 0 || !peerAddress || !localAddress || peerAddress->isUnspecified() ||
      peerAddress->isMulticast() || localAddress->isUnspecified() || localAddress->isMulticast() ||
      (probe.scopeId != 0 && probe.scopeId != probe.interfaceIndex) ||
      (peerAddress->isLinkLocal() && probe.scopeId == 0)) {
    return fail(error, "Invalid tested IPv6 route");
  }
  const SocketAddress6 peer{*peerAddress, probe.port, probe.scopeId};
  const SocketAddress6 local{*localAddress, 0,
                             localAddress->isLinkLocal() ? probe.interfaceIndex : 0};

  std::int32_t code = 0;
  Socket socket = Socket::createTcp6(code);
  if (!socket.valid()) {
    return fail(error, withCode("Create TLS socket", code));
  }
  ShutdownOnFailure guard{socket};
  if ((code = Socket::pinToInterface(socket.native(), probe.interfaceIndex)) != 0) {
    return fail(error, withCode("Bind tested IPv6 interface", code));
  }
  if ((code = socket.bind(local)) != 0) {
    return fail(error, withCode("Bind tested local address", code));
  }
  if ((code = socket.setNonBlocking(true)) != 0) {
    return fail(error, withCode("Set connect mode", code));
  }

  const auto connectStarted = Clock::now();
  code = socket.connect(peer);
  if (code == kCodeWouldBlock) {
    code = waitSocket(socket.native(), false, connectStarted + kConnectLimit, stopToken);
    if (code == kCodeCancelled) {
      return fail(error, "TLS connect cancelled");
    }
    if (code == kCodeTimedOut) {
      return fail(error, "TLS TCP connect exceeded 3 seconds");
    }
    // A signalled socket whose attempt failed: the wait has read its pending error.
    std::int32_t pending = code;
    if (pending == 0 && (code = socket.pendingError(pending)) != 0) {
      return fail(error, withCode("TLS connect status", code));
    }
    if (pending != 0) {
      return fail(error, "TLS TCP connect failed: " + std::to_string(pending));
    }
  } else if (code != 0) {
    return fail(error, withCode("Connect TLS endpoint", code));
  }

  SocketAddress6 connected;
  if ((code = socket.localAddress(connected)) != 0) {
    return fail(error, withCode("Read TLS local route", code));
  }
  if (connected.address != *localAddress || Clock::now() >= expiresAt) {
    return fail(error, "Tested route changed or expired before TLS; probe again");
  }
  if ((code = socket.setNonBlocking(false)) != 0) {
    return fail(error, withCode("Set TLS stream mode", code));
  }

  // From here the connection owns the socket and shuts it down on failure; a stop during
  // the handshake shuts it down at once.
  guard.armed = false;
  auto connection =
      TlsConnection::startClient(std::move(socket), identity, std::move(log), stopToken, error);
  if (stopToken.stop_requested() && (connection || error.empty())) {
    return fail(error, "TLS handshake cancelled");
  }
  return connection;
}

}  // namespace lumaro::remote
