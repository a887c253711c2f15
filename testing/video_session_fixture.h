#pragma once

// What the video channel tests and benchmarks need around a channel: ::1
// endpoints, a connected control pair standing in for the TLS control
// connection, the snapshot of a Host whose session was consented to, and the
// binding a Viewer sends first on the video connection.
// Header-only: it uses the video host's socket helpers, which lumaro_testing
// itself does not link.

#include <cstdint>
#include <utility>
#include <vector>

#include "video/host/session_snapshot.h"
#include "video/host/video_socket.h"
#include "video/video_offer.h"

namespace lumaro::remote::testing {

inline platform::Ipv6Endpoint loopback(std::uint16_t port) {
  platform::Ipv6Endpoint endpoint;
  endpoint.address[15] = 1;
  endpoint.port = port;
  return endpoint;
}

// A connected control pair over ::1, standing in for the TLS control connection.
struct ControlPair {
  platform::VideoSocket host;
  platform::VideoSocket viewer;

  ControlPair() {
    platform::VideoSocket listener = platform::createTcp6Socket("listener");
    platform::bindTo(listener.fd(), loopback(0), "bind");
    platform::listenOn(listener.fd(), 1, "listen");
    const auto port = platform::localName(listener.fd(), "port").endpoint.port;
    viewer = platform::createTcp6Socket("viewer");
    platform::connectBlocking(viewer.fd(), loopback(port), "connect");
    host = std::move(platform::acceptOne(listener.fd(), "accept").socket);
  }
};

// A secured, paired Host session whose Viewer was granted access.
inline SessionSnapshot consentedHost() {
  SessionSnapshot s;
  s.role = 1;
  s.state = 5;
  s.granted = 1;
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
