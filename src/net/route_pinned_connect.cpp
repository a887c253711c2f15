/*
 * Opens the client TLS connection along the route that a successful probe recorded. It validates
 * the probe and its freshness, creates an IPv6 TCP socket pinned to the probe's interface and
 * bound to the probe's local address, and connects non-blocking within a 3 s limit. It then checks
 * that the kernel kept that local address and hands the socket, in blocking mode, to
 * TlsConnection::startClient. Every failure goes through fail, which stores the text in error and
 * returns no connection. A ShutdownOnFailure guard shuts the socket down on each early return
 * until the TLS connection takes ownership.
 */
#include "net/route_pinned_connect.h"

#include <utility>

#include "net/ipv6_address.h"
#include "net/routes.h"
#include "net/socket.h"
#include "net/socket_error.h"

namespace lumaro::remote {
namespace {

using Clock = std::chrono::steady_clock;

// The limit is measured from the connect call, so socket setup does not eat into it.
constexpr auto kConnectLimit = std::chrono::seconds(3);
// Each waitFor step ends with a stop check, so a stop during the TCP connect is seen within this
// step.
constexpr auto kWaitStep = std::chrono::milliseconds(100);

std::optional<TlsConnection> fail(std::string& error, std::string text) {
  error = std::move(text);
  return std::nullopt;
}

// "<step>: <code>" with the Winsock-style code of the failed call.
std::string withCode(const char* step, SocketError error) {
  // For example, a bind error that winsockCode maps to 10049 gives "Bind tested local address:
  // 10049".
  return std::string(step) + ": " + std::to_string(winsockCode(error));
}

// Shuts the socket down before it is closed on every failure path.
struct ShutdownOnFailure {
  Socket& socket;
  // Cleared once startClient takes the socket, so the guard no longer shuts down a socket it does
  // not own.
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
  // Checked before any socket is made, so a stale or failed probe never reaches the network; an
  // expiresAt equal to now already counts as expired because of the >=.
  if (!probe.passed || Clock::now() >= expiresAt || probe.interfaceIndex == 0) {
    return fail(error, "TLS connect requires a fresh successful probe with its source interface");
  }

  const auto peerAddress = Ipv6Address::parse(probe.address);
  const auto localAddress = Ipv6Address::parse(probe.localAddress);
  // A scope, when given, must equal the interface the probe used, and a link-local peer needs a
  // scope because its address alone names no link.
  if (probe.port == 0 || !peerAddress || !localAddress || peerAddress->isUnspecified() ||
      peerAddress->isMulticast() || localAddress->isUnspecified() || localAddress->isMulticast() ||
      (probe.scopeId != 0 && probe.scopeId != probe.interfaceIndex) ||
      (peerAddress->isLinkLocal() && probe.scopeId == 0)) {
    return fail(error, "Invalid tested IPv6 route");
  }
  const Ipv6Endpoint peer{*peerAddress, probe.port, probe.scopeId};
  // Only a link-local source address gets the interface as its scope; any other local address is
  // bound without a scope, and the interface pin confines it.
  const Ipv6Endpoint local{*localAddress, 0,
                           localAddress->isLinkLocal() ? probe.interfaceIndex : 0};

  SocketError code = 0;
  Socket socket = Socket::createTcp6(code);
  if (!socket.valid()) {
    return fail(error, withCode("Create TLS socket", code));
  }
  ShutdownOnFailure guard{socket};
  // The pin comes before bind and connect, so the SYN can only leave through the probed interface.
  if ((code = socket.pinToInterface(probe.interfaceIndex)) != 0) {
    return fail(error, withCode("Bind tested IPv6 interface", code));
  }
  if ((code = socket.bind(local)) != 0) {
    return fail(error, withCode("Bind tested local address", code));
  }
  // Non-blocking mode lets kConnectLimit bound the connect and lets stopToken interrupt it.
  if ((code = socket.setNonBlocking(true)) != 0) {
    return fail(error, withCode("Set connect mode", code));
  }

  const auto connectStarted = Clock::now();
  // An immediate Ok skips the wait entirely; WouldBlock means the TCP handshake is still under
  // way.
  const IoResult connecting = socket.connect(peer);
  if (connecting.status == IoStatus::WouldBlock) {
    const WaitResult wait =
        socket.waitFor(SocketEvent::Writable, connectStarted + kConnectLimit, stopToken, kWaitStep);
    switch (wait.status) {
      case WaitStatus::Cancelled:
        return fail(error, "TLS connect cancelled");
      case WaitStatus::TimedOut:
        return fail(error, "TLS TCP connect exceeded 3 seconds");
      case WaitStatus::Failed:
        return fail(error, withCode("Wait for TLS connect", wait.error));
      case WaitStatus::Ready:
      case WaitStatus::Exception:
        break;  // signalled: the connect status tells how the attempt ended
    }
    // An exception already collected the socket's error (0: it had none, a reset).
    std::int32_t failure = 0;
    if (wait.status == WaitStatus::Exception) {
      failure = wait.error != 0 ? winsockCode(wait.error) : kCodeConnectionReset;
    } else {
      // Ready only says the attempt ended; the pending error tells whether it succeeded (0) or was
      // refused, for example "TLS TCP connect failed: 10061" for a port with no listener.
      SocketError pending = 0;
      if ((code = socket.pendingError(pending)) != 0) {
        return fail(error, withCode("TLS connect status", code));
      }
      failure = winsockCode(pending);
    }
    if (failure != 0) {
      return fail(error, "TLS TCP connect failed: " + std::to_string(failure));
    }
  } else if (connecting.status != IoStatus::Ok) {
    return fail(error, withCode("Connect TLS endpoint", connecting.error));
  }

  Ipv6Endpoint connected;
  // Reads the address the kernel actually used; if it differs from the probe's local address, or
  // the probe expired during the connect, the tested route no longer applies.
  if ((code = socket.localEndpoint(connected)) != 0) {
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
  // A stop can race the handshake: a connection that finished despite the stop is dropped, and a
  // failure with an empty error is reported as cancelled, while a failure with its own text keeps
  // that text.
  if (stopToken.stop_requested() && (connection || error.empty())) {
    return fail(error, "TLS handshake cancelled");
  }
  return connection;
}

}  // namespace lumaro::remote
