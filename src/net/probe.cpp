/*
 * Runs one reachability probe to a peer. The endpoint is validated first. A nonblocking IPv6 TCP
 * socket is then optionally pinned, connected within its own deadline, and used to send a
 * nonce-bearing request and read a fixed-size reply within one shared exchange deadline. Every
 * failure returns early through fail, so fields filled before the failing step stay in the result.
 */
#include "net/probe.h"

#include <algorithm>
#include <chrono>

#include "base/secure_random.h"
#include "net/interface_table.h"
#include "net/ipv6_address.h"
#include "net/probe_packet.h"
#include "net/routes.h"
#include "net/socket.h"
#include "net/socket_error.h"

namespace lumaro::remote {
namespace {

// The connect deadline counts from just before connect; the exchange deadline is a single budget
// shared by sending the request and reading the reply.
constexpr auto kConnectTimeout = std::chrono::seconds(3);
constexpr auto kExchangeTimeout = std::chrono::seconds(8);

ProbeResult& fail(ProbeResult& result, std::int32_t code, const char* message) {
  result.passed = false;
  result.errorCode = code;
  result.message = message;
  return result;
}

// The first up interface owning the local address (and matching its scope when set).
std::uint32_t sourceInterface(const Ipv6Endpoint& local) {
  // If the interface list cannot be read, the source is unknown, and probe turns that 0 into an
  // error.
  const auto addresses = listUpInterfaceAddresses();
  if (!addresses) {
    return 0;
  }
  for (const InterfaceAddress& entry : *addresses) {
    // With a scope set, only entries on that interface may match; an address whose duplicate
    // detection failed is never taken as the source.
    if (local.scopeId != 0 && entry.interfaceIndex != local.scopeId) {
      continue;
    }
    if (!entry.dadFailed && entry.address == local.address) {
      return entry.interfaceIndex;
    }
  }
  return 0;
}

}  // namespace

ProbeResult probe(const PeerEndpoint& endpoint, std::stop_token stopToken) {
  ProbeResult result;
  // The request's fields are copied first so every failure below still reports which endpoint was
  // probed.
  result.address = endpoint.address;
  result.port = endpoint.port;
  result.scopeId = endpoint.scopeId;
  result.interfaceIndex = endpoint.interfaceIndex;

  const auto peerAddress = Ipv6Address::parse(endpoint.address);
  if (endpoint.port == 0 || !peerAddress || peerAddress->isUnspecified() ||
      peerAddress->isMulticast()) {
    return fail(result, kCodeInvalidArgument,
                "A numeric unicast IPv6 address and nonzero port are required");
  }
  if (peerAddress->isLinkLocal() && endpoint.scopeId == 0) {
    return fail(result, kCodeInvalidArgument, "Link-local IPv6 requires a scope/interface index");
  }
  if (endpoint.scopeId != 0 && endpoint.interfaceIndex != 0 &&
      endpoint.scopeId != endpoint.interfaceIndex) {
    return fail(result, kCodeInvalidArgument, "Scope and required interface disagree");
  }

  SocketError error = 0;
  Socket socket = Socket::createTcp6(error);
  if (!socket.valid()) {
    return fail(result, winsockCode(error), "Socket creation failed");
  }
  // The required interface wins over the scope. Scope 3 with interface 0 pins to 3; scope 0 with
  // interface 0 leaves the route to the system.
  const std::uint32_t pinned =
      endpoint.interfaceIndex != 0 ? endpoint.interfaceIndex : endpoint.scopeId;
  if (pinned != 0) {
    if ((error = socket.pinToInterface(pinned)) != 0) {
      return fail(result, winsockCode(error), "Cannot bind probe to requested interface");
    }
  }
  if ((error = socket.setNonBlocking(true)) != 0) {
    return fail(result, winsockCode(error), "Cannot enable nonblocking socket");
  }

  const Ipv6Endpoint peer{*peerAddress, endpoint.port, endpoint.scopeId};
  const auto connectStarted = std::chrono::steady_clock::now();
  const IoResult connected = socket.connect(peer);
  if (connected.status == IoStatus::WouldBlock) {
    // A refused or unreachable peer is signalled to the wait as an exception, and the
    // wait reports the socket's pending error: like a time-out or a stop, it is a
    // connection that did not come up while waiting.
    const std::int32_t code =
        waitSocket(socket, false, connectStarted + kConnectTimeout, stopToken);
    // waitSocket already returns a Winsock-style code, so it is stored unchanged, unlike the raw
    // errnos passed through winsockCode.
    if (code != 0) {
      return fail(result, code, "Probe connection timed out or was cancelled");
    }
    SocketError pending = 0;
    // A successful wait only means the socket became ready; the pending error tells whether the
    // connect itself succeeded.
    if ((error = socket.pendingError(pending)) != 0) {
      return fail(result, winsockCode(error), "Connection status failed");
    }
    if (pending != 0) {
      return fail(result, winsockCode(pending), "Probe connection failed");
    }
  } else if (connected.status != IoStatus::Ok) {
    return fail(result, winsockCode(connected.error), "Probe connection failed");
  }

  Ipv6Endpoint local;
  if ((error = socket.localEndpoint(local)) != 0) {
    return fail(result, winsockCode(error), "Cannot preserve probe route");
  }
  // Recorded before the later steps so a failed exchange still reports the local route that was
  // used.
  result.localAddress = local.address.toString();
  if (result.localAddress.empty()) {
    return fail(result, kCodeInvalidArgument, "Cannot format probe route");
  }

  // A pinned probe trusts its pin; otherwise the interface is looked up from the local address the
  // kernel chose.
  const std::uint32_t tested = pinned != 0 ? pinned : sourceInterface(local);
  if (tested == 0) {
    return fail(result, kCodeAddressNotAvailable, "Cannot identify tested source interface");
  }
  result.interfaceIndex = tested;
  result.networkKind = classifyInterface(tested);

  std::array<std::uint8_t, 16> nonce{};
  if (!base::fillSecureRandom(nonce)) {
    return fail(result, kCodeSystemNotReady, "Secure nonce generation failed");
  }

  const auto deadline = std::chrono::steady_clock::now() + kExchangeTimeout;
  auto request = ProbePacket::request(nonce).encode();
  std::int32_t code = 0;
  // Both transfers share the same deadline, so a slow send leaves less time for the reply.
  if ((code = transferExact(socket, request, false, deadline, stopToken)) != 0) {
    return fail(result, code, "Probe request failed");
  }
  std::array<std::uint8_t, ProbePacket::kSize> replyBytes{};
  if ((code = transferExact(socket, replyBytes, true, deadline, stopToken)) != 0) {
    return fail(result, code, "Probe reply failed");
  }

  ProbePacket reply;
  std::string decodeError;
  // A reply must decode, be of the reply kind, echo the nonce in fieldB and carry only zeros in
  // fieldA; any mismatch gives the same code and message.
  if (!ProbePacket::decode(replyBytes, reply, decodeError) || reply.kind != ProbePacket::kReply ||
      reply.fieldB != nonce ||
      !std::all_of(reply.fieldA.begin(), reply.fieldA.end(),
                   [](std::uint8_t b) { return b == 0; })) {
    return fail(result, kCodeInvalidArgument, "Invalid reply or nonce echo");
  }

  result.passed = true;
  result.errorCode = 0;
  result.message = "Bidirectional probe passed; peer identity is NOT authenticated";
  return result;
}

}  // namespace lumaro::remote
