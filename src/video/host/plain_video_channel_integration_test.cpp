// The video channel between two network namespaces joined by two links: the
// connection must come from the control peer's address over the control link.
#include <gtest/gtest.h>
#include <sys/socket.h>

#include <array>
#include <cstdlib>
#include <future>
#include <memory>
#include <string>

#include "net/ipv6_address.h"
#include "testing/error_of.h"
#include "testing/netns_fixture.h"
#include "testing/root.h"
#include "testing/video_session_fixture.h"
#include "video/host/plain_video_channel.h"

namespace lumaro::remote {
namespace {

using testing::consentedHost;
using testing::errorOf;
using testing::NetnsTestBed;
using Device = NetnsTestBed::Device;

Ipv6Endpoint endpoint(const std::string& text, std::uint16_t port, std::uint32_t scope = 0) {
  Ipv6Endpoint e;
  e.address = Ipv6Address::parse(text).value();
  e.port = port;
  e.scopeId = scope;
  return e;
}

// Host on device a, Viewer on device b; the control connection runs over link 0
// between the unique-local addresses fd00:0:0:1::b -> fd00:0:0:1::a.
class PlainVideoChannelNetnsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!testing::runningAsRoot()) GTEST_SKIP() << "needs root for network namespaces";
    bed = std::make_unique<NetnsTestBed>();
    Socket listener =
        bed->runIn(Device::A, [] { return testing::listenOn(endpoint("fd00:0:0:1::a", 0)); });
    const auto port = testing::portOf(listener);
    viewerControl = bed->runIn(Device::B, [&] {
      Socket s = testing::tcp6();
      testing::must(s.bind(endpoint("fd00:0:0:1::b", 0)), "bind");
      const IoResult connected = s.connect(endpoint("fd00:0:0:1::a", port));
      if (connected.status != IoStatus::Ok) testing::must(connected.error, "connect");
      return s;
    });
    hostControl = testing::acceptOne(listener);
    channel =
        bed->runIn(Device::A, [&] { return std::make_unique<PlainVideoChannel>(hostControl); });
  }

  // Runs accept inside device a (its interface lookups read that namespace).
  std::future<std::string> acceptAsync(std::stop_token stop = {}) {
    return std::async(std::launch::async, [this, stop] {
      bed->enter(Device::A);
      return errorOf([&] { channel->accept(consentedHost(), stop); });
    });
  }

  // Connects from device b, pinned to `link`, from `source`, to the channel's port on
  // `destination`; sends the binding and returns the acknowledgement bytes read.
  std::string viewerAttempt(int link, const std::string& source, const std::string& destination,
                            std::uint32_t destinationScope = 0) {
    return bed->runIn(Device::B, [&] {
      Socket s = testing::tcp6();
      const std::string device = NetnsTestBed::linkName(Device::B, link);
      const int index = static_cast<int>(bed->interfaceIndex(Device::B, link));
      if (::setsockopt(s.native(), SOL_SOCKET, SO_BINDTOIFINDEX, &index, sizeof index) != 0) {
        throw std::runtime_error("pin " + device);
      }
      testing::must(s.setTimeouts(std::chrono::milliseconds(5000), true, true), "timeouts");
      testing::must(s.bind(endpoint(source, 0)), "bind");
      const VideoOffer offer = channel->offerEndpoint();
      const IoResult connected = s.connect(endpoint(destination, offer.port, destinationScope));
      if (connected.status != IoStatus::Ok) testing::must(connected.error, "Connect video");
      s.sendSome(testing::videoBinding(offer));
      std::array<std::uint8_t, 8> ack{};
      const auto r = s.receiveSome(ack);
      return r.status == IoStatus::Ok
                 ? std::string(ack.begin(), ack.begin() + static_cast<long>(r.bytes))
                 : std::string();
    });
  }

  std::unique_ptr<NetnsTestBed> bed;
  Socket viewerControl;
  Socket hostControl;
  std::unique_ptr<PlainVideoChannel> channel;
};

TEST_F(PlainVideoChannelNetnsTest, ControlPeerOverControlLinkIsAccepted) {
  EXPECT_EQ(channel->interfaceIndex(), bed->interfaceIndex(Device::A, 0));
  EXPECT_EQ(channel->networkKind(), NetworkKind::Unknown);  // veth is not hardware
  auto accepted = acceptAsync();
  EXPECT_EQ(viewerAttempt(0, "fd00:0:0:1::b", "fd00:0:0:1::a"), "DDEMQL0!");
  EXPECT_EQ(accepted.get(), "(no error)");
}

TEST_F(PlainVideoChannelNetnsTest, AnotherAddressOfTheViewerIsRefused) {
  auto accepted = acceptAsync();
  // Same device, same link, but its link-local address instead of the control one.
  EXPECT_EQ(viewerAttempt(0, "fe80::b0", "fd00:0:0:1::a"), "");
  EXPECT_EQ(accepted.get(), "Video peer does not match TLS control peer");
}

TEST_F(PlainVideoChannelNetnsTest, ConnectionThroughTheOtherLinkNeverReachesTheListener) {
  // Give device b a route to the Host's control address over link 1.
  const std::string route = "ip -n " + bed->namespaceName(Device::B) +
                            " route add fd00:0:0:1::a/128 via fe80::a1 dev " +
                            NetnsTestBed::linkName(Device::B, 1);
  ASSERT_EQ(std::system(route.c_str()), 0);
  std::stop_source stop;
  auto accepted = acceptAsync(stop.get_token());
  // The listener is pinned to link 0: the kernel refuses a connection arriving on link 1.
  EXPECT_EQ(errorOf([&] {
              viewerAttempt(1, "fd00:0:0:2::b", "fd00:0:0:1::a");
            }).rfind("Connect video (errno=", 0),
            0u);
  stop.request_stop();
  EXPECT_EQ(accepted.get(), "Video cancelled");
}

}  // namespace
}  // namespace lumaro::remote
