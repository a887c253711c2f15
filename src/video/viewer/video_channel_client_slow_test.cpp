// The Viewer's 15 s picture deadline, with a real Host channel that sends only
// what never becomes a picture.
#include <gtest/gtest.h>

#include <future>
#include <string>
#include <vector>

#include "video/host/plain_video_channel.h"
#include "video/host/video_socket.h"
#include "video/viewer/video_channel_client.h"

namespace lumaro::remote {
namespace {

using platform::Ipv6Endpoint;
using platform::VideoSocket;

// An all-zero address with its last byte set to 1 is ::1, the IPv6 loopback; port 0 lets the
// kernel choose.
Ipv6Endpoint loopback(std::uint16_t port) {
  Ipv6Endpoint endpoint;
  endpoint.address[15] = 1;
  endpoint.port = port;
  return endpoint;
}

TEST(VideoChannelClientSlowTest, NoPictureFor15SecondsIsAConnectionTimeout) {
  // Builds a real control connection over ::1 by hand: listen, connect the Viewer's side to the
  // listener's chosen port, then accept the Host's side.
  VideoSocket listener = platform::createTcp6Socket("listener");
  platform::bindTo(listener.fd(), loopback(0), "bind");
  platform::listenOn(listener.fd(), 1, "listen");
  VideoSocket viewerControl = platform::createTcp6Socket("viewer");
  platform::connectBlocking(viewerControl.fd(),
                            loopback(platform::localName(listener.fd(), "port").endpoint.port),
                            "connect");
  VideoSocket hostControl = platform::acceptOne(listener.fd(), "accept").socket;
  // The channel runs on the Host's control socket, and offer names the video port it listens on.
  PlainVideoChannel channel(hostControl.fd());
  const VideoOffer offer = channel.offerEndpoint();

  std::string error;
  // receiveVideo blocks, so the Viewer runs on its own thread while this thread plays the Host.
  auto viewer = std::async(std::launch::async, [&] {
    try {
      receiveVideo(viewerControl.fd(), offer, {}, {}, {}, nullptr);
    } catch (const std::exception& e) {
      error = e.what();
    }
  });
  // The snapshot handed to accept has secured, paired and granted set.
  SessionSnapshot snapshot;
  snapshot.role = 1;
  snapshot.state = 5;
  snapshot.granted = 1;
  snapshot.secured = true;
  snapshot.paired = true;
  channel.accept(snapshot, {});
  // Returns only once receiveVideo throws, about 15 s after the token is accepted.
  viewer.get();
  EXPECT_EQ(error, "Connection timeout");
}

}  // namespace
}  // namespace lumaro::remote
