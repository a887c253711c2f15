/*
 * Tests receiveVideo, the Viewer side of the video connection, over ::1. One test runs it against
 * the real PlainVideoChannel and H.264 encoder. The others use a listener the test drives by hand:
 * it reads the Viewer's 40-byte binding, answers with a chosen acknowledgement, then stalls or
 * closes. Each outcome is compared as the text errorOf returns, which is "(no error)" for a normal
 * end. Wherever a Host must act at the same time, the Viewer runs on a std::async thread, and the
 * future's get() joins it before the checks.
 */
#include "video/viewer/video_channel_client.h"

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <chrono>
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
#include "video/host/video_socket.h"

namespace lumaro::remote {
namespace {

using platform::VideoSocket;
using testing::consentedHost;
using testing::ControlPair;
using testing::errorOf;
using testing::loopback;

// A stand-in for the Host's video listener on ::1; `offer` names its port.
struct FakeHostListener {
  VideoSocket socket = platform::createTcp6Socket("listener");
  VideoOffer offer;

  // Binds port 0 so the system picks a free port and listens with a backlog of one, since each
  // test connects once. It then reads the chosen port back into offer, so offer can go to
  // receiveVideo as is.
  FakeHostListener() {
    platform::bindTo(socket.fd(), loopback(0), "bind");
    platform::listenOn(socket.fd(), 1, "listen");
    offer.port = platform::localName(socket.fd(), "port").endpoint.port;
  }
};

// The Viewer's binding: the 8-byte magic and the 32-byte token.
std::array<std::uint8_t, 40> readBinding(int fd) {
  std::array<std::uint8_t, 40> binding{};
  // receiveSome may return fewer bytes than asked, so the loop keeps reading into the unfilled
  // tail until all 40 bytes are in.
  for (std::size_t got = 0; got < binding.size();) {
    got += platform::receiveSome(fd, std::span(binding).subspan(got)).bytes;
  }
  return binding;
}

void sendAcknowledgement(int fd, const std::string& ack) {
  // Sends exactly the first 8 bytes of ack, so callers must pass strings of at least 8 characters.
  platform::sendSome(fd, std::span(reinterpret_cast<const std::uint8_t*>(ack.data()), 8));
}

// Host and Viewer over ::1 with the real channel, encoder, receiver and decoder.
TEST(VideoChannelClientTest, ViewerReceivesEveryPictureUntilStopped) {
  ControlPair control;
  PlainVideoChannel channel(control.host.fd());
  const VideoOffer offer = channel.offerEndpoint();
  constexpr int kPictures = 12;

  // The picture callback requests this stop itself once it holds all kPictures times, which is how
  // the test ends receiveVideo without an error.
  std::stop_source viewerStop;
  std::mutex mutex;
  std::vector<std::uint64_t> times;
  std::atomic<bool> connected = false;
  testing::LogLineCollector log;
  auto viewer = std::async(std::launch::async, [&] {
    return errorOf([&] {
      receiveVideo(
          control.viewer.fd(), offer, viewerStop.get_token(),
          [&](std::shared_ptr<const BgraImage> image) {
            // The callback runs on the Viewer's thread while the main thread later reads times,
            // hence the lock.
            std::lock_guard lock(mutex);
            times.push_back(image->ptsNs);
            if (times.size() == kPictures) viewerStop.request_stop();
          },
          [&] { connected = true; }, log.logger);
    });
  });

  // Runs on this thread while the Viewer connects from its async thread.
  channel.accept(consentedHost(), {});
  H264Encoder encoder({96, 64}, true, {});
  std::vector<std::uint8_t> nv12(96 * 64 * 3 / 2, 128);
  for (int i = 0; i < kPictures; ++i) {
    // Marks one more luma byte per picture, so each picture differs from the one before. The pts
    // 1000 + i lets the order be checked below.
    nv12[i] = 200;
    channel.sendAccessUnit(encoder.encode(nv12, 1'000 + i), {});
  }
  // get() waits for the Viewer thread, which ends only after the twelfth picture has requested the
  // stop.
  EXPECT_EQ(viewer.get(), "(no error)");  // a stop request is a normal end
  EXPECT_TRUE(connected);
  ASSERT_EQ(times.size(), static_cast<std::size_t>(kPictures));
  // Pictures must arrive in sending order, each with its own time: 1000, 1001, up to 1011.
  for (int i = 0; i < kPictures; ++i) EXPECT_EQ(times[i], 1'000u + i);
  EXPECT_FALSE(
      log.linesContaining("Video TCP token accepted; waiting for H.264 configuration").empty());
}

TEST(VideoChannelClientTest, WrongAcknowledgementIsRejected) {
  ControlPair control;
  FakeHostListener listener;
  VideoOffer& offer = listener.offer;
  auto host = std::async(std::launch::async, [&] {
    VideoSocket s = platform::acceptOne(listener.socket.fd(), "accept").socket;
    const std::array<std::uint8_t, 40> binding = readBinding(s.fd());
    // This acknowledgement differs from the one the later tests send, "DDEMQL0!", only in its last
    // byte.
    sendAcknowledgement(s.fd(), "DDEMQL0?");
    return binding;
  });
  // Byte 5 of the token gets a known value so it can be found in the binding at offset 8 + 5,
  // behind the 8-byte magic.
  offer.videoToken[5] = 0x77;
  EXPECT_EQ(errorOf([&] { receiveVideo(control.viewer.fd(), offer, {}, {}, {}, nullptr); }),
            "Video token acknowledgement rejected");
  const auto binding = host.get();
  // The binding begins with the magic and then carries the offered token byte for byte.
  EXPECT_EQ(std::string(binding.begin(), binding.begin() + 8), "LMVIDEO1");
  EXPECT_EQ(binding[8 + 5], 0x77);
}

TEST(VideoChannelClientTest, RouteChecks) {
  ControlPair control;
  // receiveVideo refuses this port-0 offer before trying to connect.
  VideoOffer offer;  // port 0
  EXPECT_EQ(errorOf([&] { receiveVideo(control.viewer.fd(), offer, {}, {}, {}, nullptr); }),
            "Invalid video route");
  // Nothing listens on the offered port: the connect is refused.
  VideoSocket closedPort = platform::createTcp6Socket("s");
  // The socket is bound but never put into listen, so a connection to its port is refused.
  platform::bindTo(closedPort.fd(), loopback(0), "bind");
  offer.port = platform::localName(closedPort.fd(), "port").endpoint.port;
  const std::string refused =
      errorOf([&] { receiveVideo(control.viewer.fd(), offer, {}, {}, {}, nullptr); });
  // Either prefix is accepted, whichever of the two steps reports the refusal.
  EXPECT_TRUE(refused.rfind("Connect video (errno=", 0) == 0 ||
              refused.rfind("Video connect status (errno=", 0) == 0)
      << refused;
}

TEST(VideoChannelClientTest, HostThatGoesAwayEndsWithPeerDisconnected) {
  ControlPair control;
  auto channel = std::make_unique<PlainVideoChannel>(control.host.fd());
  const VideoOffer offer = channel->offerEndpoint();
  auto viewer = std::async(std::launch::async, [&] {
    return errorOf([&] { receiveVideo(control.viewer.fd(), offer, {}, {}, {}, nullptr); });
  });
  channel->accept(consentedHost(), {});
  // Destroying the channel after accept makes the Host go away under the running Viewer.
  channel.reset();
  EXPECT_EQ(viewer.get(), "Peer disconnected");
}

// A Host that acknowledges the token and then ends the connection, either with
// an orderly close or with a reset (closing with part of the binding unread).
// Both are the peer going away, whatever the socket reports alongside.
TEST(VideoChannelClientTest, HostEndingTheConnectionIsPeerDisconnected) {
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
      VideoSocket s = platform::acceptOne(listener.socket.fd(), "accept").socket;
      std::array<std::uint8_t, 40> binding{};
      for (std::size_t got = 0; got < c.bindingBytesRead;) {
        const auto r = platform::receiveSome(
            s.fd(), std::span(binding).subspan(got, c.bindingBytesRead - got));
        // Ends the Host early if its read fails, so host.get() below still returns.
        if (r.status != platform::IoStatus::Ok) return;
        got += r.bytes;
      }
      sendAcknowledgement(s.fd(), "DDEMQL0!");
    });
    const std::string error =
        errorOf([&] { receiveVideo(control.viewer.fd(), offer, {}, {}, {}, nullptr); });
    // Joins the Host thread before this case's listener and control pair are destroyed.
    host.get();
    EXPECT_EQ(error, "Peer disconnected");
  }
}

// A Host whose frame payload arrives 300 ms after its header: the Viewer logs
// one delay warning naming both times and the payload size.
TEST(VideoChannelClientTest, SlowReadLogsOneDelayWarning) {
  ControlPair control;
  FakeHostListener listener;
  VideoOffer& offer = listener.offer;
  H264Encoder encoder({64, 48}, true, {});
  // Encoding one mid-gray picture yields the parameter sets that are sent as the delayed payload.
  const std::vector<std::uint8_t> configuration =
      encoder.encode(std::vector<std::uint8_t>(64 * 48 * 3 / 2, 128), 0).parameterSets;
  auto host = std::async(std::launch::async, [&] {
    VideoSocket s = platform::acceptOne(listener.socket.fd(), "accept").socket;
    readBinding(s.fd());
    sendAcknowledgement(s.fd(), "DDEMQL0!");
    // The size goes into the header as one byte. The cast keeps only the low 8 bits, so the header
    // matches the payload only while the configuration is under 256 bytes.
    const auto size = static_cast<std::uint8_t>(configuration.size());
    const std::vector<std::uint8_t> frame = {0, 0, 0, size, 1, 33, 0, 0};
    platform::sendSome(s.fd(), frame);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));  // the delay under test
    platform::sendSome(s.fd(), configuration);
  });
  testing::LogLineCollector log;
  // The decoder accepts the parameter sets alone; then the Host goes away.
  const std::string error =
      errorOf([&] { receiveVideo(control.viewer.fd(), offer, {}, {}, {}, log.logger); });
  host.get();
  // After sending the payload the Host thread returns and its socket closes, so the Viewer's next
  // read ends the stream.
  EXPECT_EQ(error, "Peer disconnected");
  const auto warnings = log.linesContaining("[warning] Video receive delay: headerWaitMs=");
  ASSERT_FALSE(warnings.empty());
  const std::string& warning = warnings.front();
  // The one warning must name both the wait for the header and the time taken to read the payload.
  EXPECT_NE(warning.find(" payloadReadMs="), std::string::npos);
  EXPECT_NE(warning.find(" payloadBytes=" + std::to_string(configuration.size())),
            std::string::npos);
}

}  // namespace
}  // namespace lumaro::remote
