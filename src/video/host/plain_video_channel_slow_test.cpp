// The 10 s accept deadline of the plain video channel.
#include <gtest/gtest.h>

#include <string>

#include "video/host/plain_video_channel.h"
#include "video/host/video_socket.h"

namespace lumaro::remote {
namespace {

using platform::Ipv6Endpoint;
using platform::VideoSocket;

TEST(PlainVideoChannelSlowTest, NoConnectionWithin10SecondsExceedsTheDeadline) {
  Ipv6Endpoint loopback;
  loopback.address[15] = 1;
  VideoSocket listener = platform::createTcp6Socket("listener");
  platform::bindTo(listener.fd(), loopback, "bind");
  platform::listenOn(listener.fd(), 1, "listen");
  loopback.port = platform::localName(listener.fd(), "port").endpoint.port;
  VideoSocket viewerControl = platform::createTcp6Socket("viewer");
  platform::connectBlocking(viewerControl.fd(), loopback, "connect");
  VideoSocket hostControl = platform::acceptOne(listener.fd(), "accept").socket;

  PlainVideoChannel channel(hostControl.fd());
  SessionSnapshot snapshot;
  snapshot.role = 1;
  snapshot.state = 5;
  snapshot.granted = 1;
  snapshot.secured = true;
  snapshot.paired = true;
  std::string error;
  try {
    channel.accept(snapshot, {});
  } catch (const std::exception& e) {
    error = e.what();
  }
  EXPECT_EQ(error, "Video I/O deadline exceeded");
  // The token went with the failed accept.
  EXPECT_EQ(channel.offerEndpoint().videoToken, (std::array<std::uint8_t, 32>{}));
}

}  // namespace
}  // namespace lumaro::remote
