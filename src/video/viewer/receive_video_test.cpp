#include "video/viewer/receive_video.h"

#include <dirent.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <mutex>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "testing/error_of.h"
#include "testing/log_line_collector.h"
#include "testing/video_session_fixture.h"
#include "video/host/h264_encoder.h"
#include "video/host/plain_video_channel.h"

namespace lumaro::remote {
namespace {

using testing::consentedHost;
using testing::ControlPair;
using testing::errorOf;
using testing::loopback;

// A stand-in for the Host's video listener on ::1; `offer` names its port.
struct FakeHostListener {
  Socket socket = testing::listenOn(loopback(0));
  VideoOffer offer;

  FakeHostListener() { offer.port = testing::portOf(socket); }
};

// The Viewer's binding: the 8-byte magic and the 32-byte token.
std::array<std::uint8_t, 40> readBinding(const Socket& fd) {
  std::array<std::uint8_t, 40> binding{};
  for (std::size_t got = 0; got < binding.size();) {
    got += fd.receiveSome(std::span(binding).subspan(got)).bytes;
  }
  return binding;
}

void sendAcknowledgement(const Socket& fd, const std::string& ack) {
  fd.sendSome(std::span(reinterpret_cast<const std::uint8_t*>(ack.data()), 8));
}

// Host and Viewer over ::1 with the real channel, encoder, receiver and decoder.
TEST(ReceiveVideoTest, ViewerReceivesEveryPictureUntilStopped) {
  ControlPair control;
  PlainVideoChannel channel(control.host);
  const VideoOffer offer = channel.offerEndpoint();
  constexpr int kPictures = 12;

  std::stop_source viewerStop;
  std::mutex mutex;
  std::vector<std::uint64_t> times;
  std::atomic<bool> connected = false;
  testing::LogLineCollector log;
  auto viewer = std::async(std::launch::async, [&] {
    return errorOf([&] {
      receiveVideo(
          control.viewer, offer, viewerStop.get_token(),
          [&](std::shared_ptr<const BgraImage> image) {
            std::lock_guard lock(mutex);
            times.push_back(image->ptsNs);
            if (times.size() == kPictures) viewerStop.request_stop();
          },
          [&] { connected = true; }, log.logger);
    });
  });

  channel.accept(consentedHost(), {});
  H264Encoder encoder({96, 64}, true, {});
  std::vector<std::uint8_t> nv12(96 * 64 * 3 / 2, 128);
  for (int i = 0; i < kPictures; ++i) {
    nv12[i] = 200;
    channel.sendAccessUnit(encoder.encode(nv12, 1'000 + i), {});
  }
  EXPECT_EQ(viewer.get(), "(no error)");  // a stop request is a normal end
  EXPECT_TRUE(connected);
  ASSERT_EQ(times.size(), static_cast<std::size_t>(kPictures));
  for (int i = 0; i < kPictures; ++i) EXPECT_EQ(times[i], 1'000u + i);
  EXPECT_FALSE(
      log.linesContaining("Video TCP token accepted; waiting for H.264 configuration").empty());
}

// The descriptors of this process's TCP sockets whose local (or peer) port is `port`
// and that are connected: both ends of the video connection live in this test.
std::vector<int> connectedSockets(std::uint16_t port, bool local) {
  std::vector<int> found;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    const int fd = std::atoi(entry.path().filename().c_str());
    sockaddr_in6 name{};
    socklen_t length = sizeof name;
    sockaddr_in6 peer{};
    socklen_t peerLength = sizeof peer;
    if ((local ? ::getsockname(fd, reinterpret_cast<sockaddr*>(&name), &length)
               : ::getpeername(fd, reinterpret_cast<sockaddr*>(&name), &length)) != 0 ||
        name.sin6_family != AF_INET6 || ntohs(name.sin6_port) != port ||
        ::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &peerLength) != 0) {
      continue;
    }
    found.push_back(fd);
  }
  return found;
}

int intOption(int fd, int level, int option) {
  int value = -1;
  socklen_t length = sizeof value;
  EXPECT_EQ(::getsockopt(fd, level, option, &value, &length), 0);
  return value;
}

// Back-pressure must reach the Host's bitrate controller within a second or two: the
// Host keeps little unsent and the Viewer's receive buffer is bounded, instead of the
// kernel's megabytes of auto-tuned buffers on both ends.
TEST(ReceiveVideoTest, BothEndsBoundWhatTheVideoConnectionQueues) {
  ControlPair control;
  PlainVideoChannel channel(control.host);
  const VideoOffer offer = channel.offerEndpoint();
  std::stop_source viewerStop;
  std::promise<std::vector<int>> viewerOptions;
  auto viewer = std::async(std::launch::async, [&] {
    return errorOf([&] {
      receiveVideo(
          control.viewer, offer, viewerStop.get_token(), {},
          [&] {
            const std::vector<int> sockets = connectedSockets(offer.port, false);
            std::vector<int> options;
            for (int fd : sockets) options.push_back(intOption(fd, SOL_SOCKET, SO_RCVBUF));
            viewerOptions.set_value(options);
            viewerStop.request_stop();
          },
          nullptr);
    });
  });
  channel.accept(consentedHost(), {});
  const std::vector<int> hostSockets = connectedSockets(offer.port, true);
  ASSERT_EQ(hostSockets.size(), 1u);
  EXPECT_EQ(intOption(hostSockets[0], IPPROTO_TCP, TCP_NOTSENT_LOWAT),
            static_cast<int>(PlainVideoChannel::kNotSentLowWatermark));
  EXPECT_EQ(intOption(hostSockets[0], IPPROTO_TCP, TCP_NODELAY), 1);
  // The kernel doubles the requested size for its own bookkeeping.
  EXPECT_EQ(viewerOptions.get_future().get(), std::vector<int>{2 * kVideoReceiveBufferBytes});
  EXPECT_EQ(viewer.get(), "(no error)");
}

TEST(ReceiveVideoTest, WrongAcknowledgementIsRejected) {
  ControlPair control;
  FakeHostListener listener;
  VideoOffer& offer = listener.offer;
  auto host = std::async(std::launch::async, [&] {
    Socket s = testing::acceptOne(listener.socket);
    const std::array<std::uint8_t, 40> binding = readBinding(s);
    sendAcknowledgement(s, "DDEMQL0?");
    return binding;
  });
  offer.videoToken[5] = 0x77;
  EXPECT_EQ(errorOf([&] { receiveVideo(control.viewer, offer, {}, {}, {}, nullptr); }),
            "Video token acknowledgement rejected");
  const auto binding = host.get();
  EXPECT_EQ(std::string(binding.begin(), binding.begin() + 8), "LMVIDEO1");
  EXPECT_EQ(binding[8 + 5], 0x77);
}

TEST(ReceiveVideoTest, RouteChecks) {
  ControlPair control;
  VideoOffer offer;  // port 0
  EXPECT_EQ(errorOf([&] { receiveVideo(control.viewer, offer, {}, {}, {}, nullptr); }),
            "Invalid video route");
  // Nothing listens on the offered port: the connect is refused.
  Socket closedPort = testing::tcp6();
  testing::must(closedPort.bind(loopback(0)), "bind");
  offer.port = testing::portOf(closedPort);
  const std::string refused =
      errorOf([&] { receiveVideo(control.viewer, offer, {}, {}, {}, nullptr); });
  EXPECT_TRUE(refused.rfind("Connect video (errno=", 0) == 0 ||
              refused.rfind("Video connect status (errno=", 0) == 0)
      << refused;
}

TEST(ReceiveVideoTest, HostThatGoesAwayEndsWithPeerDisconnected) {
  ControlPair control;
  auto channel = std::make_unique<PlainVideoChannel>(control.host);
  const VideoOffer offer = channel->offerEndpoint();
  auto viewer = std::async(std::launch::async, [&] {
    return errorOf([&] { receiveVideo(control.viewer, offer, {}, {}, {}, nullptr); });
  });
  channel->accept(consentedHost(), {});
  channel.reset();
  EXPECT_EQ(viewer.get(), "Peer disconnected");
}

// A Host that acknowledges the token and then ends the connection, either with
// an orderly close or with a reset (closing with part of the binding unread).
// Both are the peer going away, whatever the socket reports alongside.
TEST(ReceiveVideoTest, HostEndingTheConnectionIsPeerDisconnected) {
  struct Case {
    const char* name;
    std::size_t bindingBytesRead;
  } const cases[] = {{"orderly close", 40}, {"reset", 39}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ControlPair control;
    FakeHostListener listener;
    VideoOffer& offer = listener.offer;
    auto host = std::async(std::launch::async, [&] {
      Socket s = testing::acceptOne(listener.socket);
      std::array<std::uint8_t, 40> binding{};
      for (std::size_t got = 0; got < c.bindingBytesRead;) {
        const auto r = s.receiveSome(std::span(binding).subspan(got, c.bindingBytesRead - got));
        if (r.status != IoStatus::Ok) return;
        got += r.bytes;
      }
      sendAcknowledgement(s, "DDEMQL0!");
    });
    const std::string error =
        errorOf([&] { receiveVideo(control.viewer, offer, {}, {}, {}, nullptr); });
    host.get();
    EXPECT_EQ(error, "Peer disconnected");
  }
}

// A Host whose frame payload arrives 300 ms after its header: the Viewer logs
// one delay warning naming both times and the payload size.
TEST(ReceiveVideoTest, SlowReadLogsOneDelayWarning) {
  ControlPair control;
  FakeHostListener listener;
  VideoOffer& offer = listener.offer;
  H264Encoder encoder({64, 48}, true, {});
  const std::vector<std::uint8_t> configuration =
      encoder.encode(std::vector<std::uint8_t>(64 * 48 * 3 / 2, 128), 0).parameterSets;
  auto host = std::async(std::launch::async, [&] {
    Socket s = testing::acceptOne(listener.socket);
    readBinding(s);
    sendAcknowledgement(s, "DDEMQL0!");
    const auto size = static_cast<std::uint8_t>(configuration.size());
    const std::vector<std::uint8_t> frame = {0, 0, 0, size, 1, 33, 0, 0};
    s.sendSome(frame);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));  // the delay under test
    s.sendSome(configuration);
  });
  testing::LogLineCollector log;
  // The decoder accepts the parameter sets alone; then the Host goes away.
  const std::string error =
      errorOf([&] { receiveVideo(control.viewer, offer, {}, {}, {}, log.logger); });
  host.get();
  EXPECT_EQ(error, "Peer disconnected");
  const auto warnings = log.linesContaining("[warning] Video receive delay: headerWaitMs=");
  ASSERT_FALSE(warnings.empty());
  const std::string& warning = warnings.front();
  EXPECT_NE(warning.find(" payloadReadMs="), std::string::npos);
  EXPECT_NE(warning.find(" payloadBytes=" + std::to_string(configuration.size())),
            std::string::npos);
}

}  // namespace
}  // namespace lumaro::remote
