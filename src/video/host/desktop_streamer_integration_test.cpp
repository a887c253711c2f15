// The streaming loop with everything real: an Xvfb desktop, X11 capture, the
// kernels, the libavcodec encoder and the plain video channel over ::1.
#include <gtest/gtest.h>

#include <array>
#include <cstdlib>
#include <future>
#include <mutex>
#include <string>
#include <vector>

#include "testing/log_line_collector.h"
#include "testing/video_session_fixture.h"
#include "testing/xvfb_fixture.h"
#include "video/host/desktop_streamer.h"
#include "wire/frame_decoder.h"
#include "wire/video_frame_packet.h"

namespace lumaro::remote {
namespace {

using testing::consentedHost;
using testing::ControlPair;
using testing::loopback;

// The Viewer's side, byte by byte: proves the token and collects frames until the
// Host ends the stream (or `stopAfter` VideoFrames arrived, then calls onCount).
struct FrameCollector {
  // Holds every decoded message, configuration included; videoFrames counts only the VideoFrame
  // messages.
  std::vector<wire::Frame> frames;
  std::size_t videoFrames = 0;

  void run(const VideoOffer& offer, std::size_t stopAfter = 0,
           const std::function<void()>& onCount = {}) {
    Socket socket = testing::connectTo(loopback(offer.port), std::chrono::milliseconds(15000));
    socket.sendSome(testing::videoBinding(offer));
    wire::FrameDecoder decoder;
    std::string error;
    std::array<std::uint8_t, 65536> chunk{};
    bool signalled = false;
    for (;;) {
      const auto r = socket.receiveSome(chunk);
      // A failed or closed receive ends collection quietly; the tests judge what arrived before
      // it.
      if (r.status != IoStatus::Ok) return;
      std::span<const std::uint8_t> bytes(chunk.data(), r.bytes);
      // Only before anything was decoded: a chunk of at least 8 bytes starting with 'D' loses its
      // first 8 bytes, the acknowledgement, before the frame decoder sees it.
      if (frames.empty() && videoFrames == 0 && r.bytes >= 8 && bytes[0] == 'D') {
        bytes = bytes.subspan(8);  // the acknowledgement
      }
      // Only the messages decoded from this chunk are counted.
      const std::size_t before = frames.size();
      if (decoder.push(bytes, frames, error) == wire::FrameDecoder::kProtocolError) return;
      for (std::size_t i = before; i < frames.size(); ++i) {
        if (frames[i].is(wire::MessageType::VideoFrame)) ++videoFrames;
      }
      // signalled makes onCount fire once, although frames keep arriving after it.
      if (stopAfter > 0 && videoFrames >= stopAfter && !signalled) {
        signalled = true;
        onCount();
      }
    }
  }
};

class DesktopStreamerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!testing::XvfbFixture::available()) GTEST_SKIP() << "Xvfb is not installed";
    xvfb = std::make_unique<testing::XvfbFixture>(640, 480);
    // Two differently filled halves give the encoder real content.
    xvfb->fillRect(0, 0, 320, 480, 0xffffff);
    xvfb->fillRect(320, 0, 320, 480, 0xff0000);
  }

  // A run that accepts the connection itself, as the loopback check does.
  StreamDesktopOptions options(std::uint64_t maxFrames) {
    // channelAccepted stays false, so streamDesktop accepts the Viewer's connection itself.
    StreamDesktopOptions o;
    o.snapshot = consentedHost();
    o.logger = log.logger;
    o.maxFrames = maxFrames;
    return o;
  }

  std::unique_ptr<testing::XvfbFixture> xvfb;
  testing::LogLineCollector log;
  ControlPair control;
};

TEST_F(DesktopStreamerTest, TenFramesFromAStaticScreenThenTheChannelCloses) {
  auto channel = std::make_unique<PlainVideoChannel>(control.host);
  const std::uint32_t interfaceIndex = channel->interfaceIndex();
  FrameCollector viewer;
  // The Viewer runs on its own thread because streamDesktop blocks in accept until the Viewer
  // connects and binds.
  auto collecting = std::async(std::launch::async, [&] { viewer.run(channel->offerEndpoint()); });
  const HostVideoStats stats = streamDesktop(*channel, {}, options(10));
  channel.reset();  // ends the Viewer's stream
  // get also rethrows anything the collector thread raised.
  collecting.get();

  EXPECT_EQ(stats.frames, 10u);
  EXPECT_EQ(stats.width, 640u);
  EXPECT_EQ(stats.height, 480u);
  EXPECT_FALSE(stats.encoder.name.empty());
  EXPECT_GT(stats.seconds, 0.0);
  // One configuration, then ten pictures although the screen never changed.
  ASSERT_EQ(viewer.frames.size(), 11u);
  EXPECT_TRUE(viewer.frames[0].is(wire::MessageType::VideoConfiguration));
  std::uint64_t previousPts = 0;
  for (std::size_t i = 1; i < viewer.frames.size(); ++i) {
    SCOPED_TRACE(i);
    wire::VideoFramePacket packet;
    std::string error;
    ASSERT_TRUE(wire::parseVideoFrame(viewer.frames[i].payload, packet, error)) << error;
    // Sequence numbers start at 1 and rise by one per picture.
    EXPECT_EQ(packet.sequence, i);
    // Only the first picture is a key frame.
    EXPECT_EQ(packet.keyFrame, i == 1);
    if (i > 1) {
      EXPECT_GT(packet.ptsNs, previousPts);
    }
    previousPts = packet.ptsNs;
  }
  // No Viewer display was reported, so the output keeps the source size. viewerNetwork is Unknown,
  // so wired is false.
  EXPECT_EQ(log.linesContaining("H264 capture selected: source=640x480 output=640x480 fps=60 "
                                "interface=" +
                                std::to_string(interfaceIndex) + " network=wireless")
                .size(),
            1u);
  EXPECT_EQ(log.linesContaining("H264 desktop stream stopped; frames=10").size(), 1u);
}

TEST_F(DesktopStreamerTest, SmallerViewerShrinksThePicture) {
  auto channel = std::make_unique<PlainVideoChannel>(control.host);
  FrameCollector viewer;
  auto collecting = std::async(std::launch::async, [&] { viewer.run(channel->offerEndpoint()); });
  StreamDesktopOptions smaller = options(3);
  // Without a logger every log line is dropped, which the run must tolerate.
  smaller.logger = nullptr;
  smaller.viewerDisplay = DisplayResolution{320, 240, 640, 480};
  smaller.viewerNetwork = NetworkKind::Wired;
  const HostVideoStats stats = streamDesktop(*channel, {}, smaller);
  channel.reset();
  collecting.get();
  EXPECT_EQ(stats.width, 320u);
  EXPECT_EQ(stats.height, 240u);
  // The encoder itself was opened at the shrunk size, so every capture passes through the scaler.
  EXPECT_EQ(stats.encoder.width, 320u);
  EXPECT_EQ(viewer.videoFrames, 3u);
}

TEST_F(DesktopStreamerTest, StopEndsTheRunWithStatistics) {
  // A static screen: the loop spends most of its time in the capture wait, where
  // the stop usually lands (the unit tests place it in every step).
  auto channel = std::make_unique<PlainVideoChannel>(control.host);
  std::stop_source stop;
  FrameCollector viewer;
  auto collecting = std::async(std::launch::async, [&] {
    // Stop is requested after the fifth VideoFrame arrives; more may be sent before it lands,
    // hence the at-least check below.
    viewer.run(channel->offerEndpoint(), 5, [&] { stop.request_stop(); });
  });
  StreamDesktopOptions run = options(0);
  // An rtt of 20 lets samples count as good, so the controller may also raise the rate during the
  // run.
  run.rttProvider = [] { return 20.0; };
  const HostVideoStats stats = streamDesktop(*channel, stop.get_token(), run);
  channel.reset();
  collecting.get();
  EXPECT_GE(stats.frames, 5u);
  // Every unit the Host counted reached the Viewer, whatever step the stop interrupted.
  EXPECT_EQ(viewer.videoFrames, stats.frames);
  EXPECT_EQ(
      log.linesContaining("H264 desktop stream stopped; frames=" + std::to_string(stats.frames))
          .size(),
      1u);
  // A stopped run is not an error, and nothing may be logged at error level.
  EXPECT_TRUE(log.linesContaining("[ImageStream] [error]").empty());
}

TEST_F(DesktopStreamerTest, PipelineErrorClosesTheChannelAndIsLogged) {
  auto channel = std::make_unique<PlainVideoChannel>(control.host);
  FrameCollector viewer;
  auto collecting = std::async(std::launch::async, [&] { viewer.run(channel->offerEndpoint()); });
  // With the server gone, opening the capture fails before any picture is sent.
  xvfb->killServer();  // the display went away
  std::string error;
  try {
    streamDesktop(*channel, {}, options(10));
  } catch (const std::exception& e) {
    error = e.what();
  }
  channel.reset();
  collecting.get();
  // Either input-desktop message may be raised.
  EXPECT_TRUE(error == "Desktop unavailable/locked; stop video session" ||
              error == "Secure or alternate desktop; stop video session")
      << error;
  EXPECT_EQ(viewer.videoFrames, 0u);
  // The failure is logged exactly once at error level, since no stop was requested, and is then
  // rethrown.
  EXPECT_EQ(log.linesContaining("[ImageStream] [error] " + error).size(), 1u);
}

}  // namespace
}  // namespace lumaro::remote
