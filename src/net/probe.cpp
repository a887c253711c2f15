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

constexpr auto kConnectTimeout = std::chrono::seconds(3);
constexpr auto kExchangeTimeout = std::chrono::seconds(8);

ProbeResult& fail(ProbeResult& result, std::int32_t code, const char* message) {
  result.passed = false;
  result.errorCode = code;
  result.message = message;
  return result;
}

// The first up interface owning the local address (and matching its scope when set).
std::uint32_t sourceInterface(const SocketAddress6& local) {
  const auto addresses = listUpInterfaceAddresses();
  if (!addresses) {
    return 0;
  }
  for (const InterfaceAddress& entry : *addresses) {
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

  std::int32_t code = 0;
  Socket socket = Socket::createTcp6(code);
  if (!socket.valid()) {
    return fail(result, code, "Socket creation failed");
  }
  const std::uint32_t pinned =
      endpoint.interfaceIndex != 0 ? endpoint.interfaceIndex : endpoint.scopeId;
  if (pinned != 0) {
    if ((code = Socket::pinToInterface(socket.native(), pinned)) != 0) {
      return fail(result, code, "Cannot bind probe to requested interface");
    }
  }
  if ((code = socket.setNonBlocking(true)) != 0) {
    return fail(result, code, "Cannot enable nonblocking socket");
  }

  const SocketAddress6 peer{*peerAddress, endpoint.port, endpoint.scopeId};
  const auto connectStarted = std::chrono::steady_clock::now();
  code = socket.connect(peer);
  if (code == kCodeWouldBlock) {
    // A refused or unreachable peer is signalled to the wait as an exception, and the
    // wait reports the socket's pending error: like a time-out or a stop, it is a
    // connection that did not come up while waiting.
    code = waitSocket(socket.native(), false, connectStarted + kConnectTimeout, stopToken);
    if (code != 0) {
      return fail(result, code, "Probe connection timed out or was cancelled");
    }
    std::int32_t pending = 0;
    if ((code = socket.pendingError(pending)) != 0) {
      return fail(result, code, "Connection status failed");
    }
    if (pending != 0) {
      return fail(result, pending, "Probe connection failed");
    }
  } else if (code != 0) {
    return fail(result, code, "Probe connection failed");
  }

  SocketAddress6 local;
  if ((code = socket.localAddress(local)) != 0) {
    return fail(result, code, "Cannot preserve probe route");
  }
  result.localAddress = local.address.toString();
  if (result.localAddress.empty()) {
    return fail(result, kCodeInvalidArgument, "Cannot format probe route");
  }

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
  if ((code = transferExact(socket.native(), request, false, deadline, stopToken)) != 0) {
    return fail(result, code, "Probe request failed");
  }
  std::array<std::uint8_t, ProbePacket::kSize> replyBytes{};
  if ((code = transferExact(socket.native(), replyBytes, true, deadline, stopToken)) != 0) {
    return fail(result, code, "Probe reply failed");
  }

  ProbePacket reply;
  std::string error;
  if (!ProbePacket::decode(replyBytes, reply, error) || reply.kind != ProbePacket::kReply ||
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
