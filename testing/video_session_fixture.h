#pragma once

// What the video channel tests and benchmarks need around a channel: ::1
// endpoints, a connected control pair standing in for the TLS control
// connection, the snapshot of a Host whose session was consented to, and the
// binding a Viewer sends first on the video connection.
// Header-only: it uses the net library's sockets, which lumaro_testing itself does
// not link. Every helper throws std::runtime_error with the step and errno on failure.

#include <chrono>
#include <cstdint>
#include <stdexcept>
#include <utility>
#include <vector>

#include "net/socket.h"
#include "video/host/session_snapshot.h"
#include "video/video_offer.h"
#include "wire/control_messages.h"
#include "wire/protocol_state.h"

namespace lumaro::remote::testing {

inline Ipv6Endpoint loopback(std::uint16_t port) {
  Ipv6Endpoint endpoint;
  endpoint.address.bytes[15] = 1;
  endpoint.port = port;
  return endpoint;
}

inline void must(SocketError error, const char* step) {
  if (error != 0) throw std::runtime_error(socketErrorText(step, error));
}

inline Socket tcp6() {
  SocketError error = 0;
  Socket socket = Socket::createTcp6(error);
  must(error, "socket");
  return socket;
}

// A blocking listener on the endpoint (port 0: any free port).
inline Socket listenOn(const Ipv6Endpoint& local, int backlog = 1) {
  Socket listener = tcp6();
  must(listener.bind(local), "bind");
  must(listener.listen(backlog), "listen");
  return listener;
}

inline std::uint16_t portOf(const Socket& socket) {
  Ipv6Endpoint local;
  must(socket.localEndpoint(local), "port");
  return local.port;
}

// A blocking connect; a nonzero timeout also becomes the socket's send and receive
// time-out.
inline Socket connectTo(const Ipv6Endpoint& peer,
                        std::chrono::milliseconds timeout = std::chrono::milliseconds(0)) {
  Socket socket = tcp6();
  if (timeout.count() > 0) must(socket.setTimeouts(timeout, true, true), "timeouts");
  const IoResult connected = socket.connect(peer);
  if (connected.status != IoStatus::Ok) must(connected.error, "connect");
  return socket;
}

inline Socket acceptOne(const Socket& listener) {
  Socket::Accepted accepted =
      listener.accept(std::chrono::steady_clock::now() + std::chrono::seconds(20), {});
  if (accepted.status != IoStatus::Ok) {
    throw std::runtime_error(socketErrorText("accept", accepted.error));
  }
  return std::move(accepted.socket);
}

// A connected control pair over ::1, standing in for the TLS control connection.
struct ControlPair {
  Socket host;
  Socket viewer;

  ControlPair() {
    const Socket listener = listenOn(loopback(0));
    viewer = connectTo(loopback(portOf(listener)));
    host = acceptOne(listener);
  }
};

// A secured, paired Host session whose Viewer was granted access.
inline SessionSnapshot consentedHost() {
  SessionSnapshot s;
  s.role = static_cast<std::uint8_t>(wire::ProtocolRole::Host);
  s.state = static_cast<std::uint8_t>(wire::SessionState::Consented);
  s.granted = wire::kCapabilityView;
  s.secured = true;
  s.paired = true;
  return s;
}

// The 8-byte magic (the right one unless a test says otherwise) followed by
// the offer's 32-byte token.
inline std::vector<std::uint8_t> videoBinding(const VideoOffer& offer,
                                              const char* magic = "LMVIDEO1") {
  std::vector<std::uint8_t> bytes(magic, magic + 8);
  bytes.insert(bytes.end(), offer.videoToken.begin(), offer.videoToken.end());
  return bytes;
}

}  // namespace lumaro::remote::testing
