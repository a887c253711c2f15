/*
 * Tests VideoFrameReceiver with a real stream from the software H.264 encoder, encoded once per
 * suite: six pictures, the first of them the IDR. Frames are built with the wire helpers,
 * optionally with a false key-frame flag or time, and fed through consume. The checks look at the
 * returned pictures, their times and the log lines the receiver writes. Malformed inputs each run
 * on a fresh receiver without a logger and must fail with their exact text.
 */
#include "video/viewer/video_frame_receiver.h"

#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

#include "testing/error_of.h"
#include "testing/log_line_collector.h"
#include "video/host/h264_encoder.h"
#include "wire/message_type.h"
#include "wire/video_frame_packet.h"

namespace lumaro::remote {
namespace {

using testing::errorOf;

constexpr VideoSize kSize{64, 48};

// A real H.264 stream from the software encoder: one IDR, then P pictures.
struct EncodedStream {
  std::vector<H264AccessUnit> units;
  std::vector<std::uint8_t> parameterSets;

  explicit EncodedStream(int pictures) {
    H264Encoder encoder(kSize, true, {});
    // Chroma stays at 128 throughout; only the luma plane changes below.
    std::vector<std::uint8_t> nv12(kSize.width * kSize.height * 3 / 2, 128);
    for (int i = 0; i < pictures; ++i) {
      for (std::size_t p = 0; p < kSize.width * kSize.height; ++p) {
        // The luma pattern shifts by 7 per picture, so each P picture has new content to encode.
        nv12[p] = static_cast<std::uint8_t>(16 + (p + i * 7) % 200);
      }
      // Unit i gets pts 1000 + i × 16,666,666 ns, starting at 1000.
      units.push_back(encoder.encode(nv12, 1000 + i * 16'666'666LL));
    }
    // The parameter sets come with the first unit, the IDR.
    parameterSets = units.front().parameterSets;
  }
};

wire::Frame configurationFrame(const std::vector<std::uint8_t>& payload) {
  return {wire::typeCode(wire::MessageType::VideoConfiguration), 0, payload};
}

wire::Frame videoFrame(std::uint64_t sequence, const H264AccessUnit& unit,
                       std::optional<bool> keyFrame = std::nullopt,
                       std::optional<std::uint64_t> pts = std::nullopt) {
  // The key-frame flag and time default to the unit's own; either can be overridden to send a
  // packet that misstates them.
  return {wire::typeCode(wire::MessageType::VideoFrame), 0,
          wire::buildVideoFrame(sequence, pts.value_or(static_cast<std::uint64_t>(unit.ptsNs)),
                                keyFrame.value_or(unit.idr), unit.bytes)};
}

class VideoFrameReceiverTest : public ::testing::Test {
 protected:
  // Encoding once for the suite spares each test the encoder, and every test reads the same units.
  static void SetUpTestSuite() { stream = new EncodedStream(6); }
  static void TearDownTestSuite() {
    delete stream;
    stream = nullptr;
  }

  static EncodedStream* stream;
  testing::LogLineCollector log;
  // log is declared before receiver, so its logger exists when the receiver is built with it.
  VideoFrameReceiver receiver{log.logger};
};

EncodedStream* VideoFrameReceiverTest::stream = nullptr;

TEST_F(VideoFrameReceiverTest, ConfiguredStreamDecodesEveryPictureWithItsTime) {
  EXPECT_EQ(receiver.consume(configurationFrame(stream->parameterSets)), nullptr);
  for (std::size_t i = 0; i < stream->units.size(); ++i) {
    SCOPED_TRACE(i);
    // Sequence numbers start at 1 and rise by one, so no discontinuity is logged.
    const auto image = receiver.consume(videoFrame(i + 1, stream->units[i]));
    ASSERT_NE(image, nullptr);
    EXPECT_EQ(image->width, kSize.width);
    EXPECT_EQ(image->height, kSize.height);
    EXPECT_EQ(image->pixels.size(), kSize.width * kSize.height * 4u);
    EXPECT_EQ(image->ptsNs, static_cast<std::uint64_t>(stream->units[i].ptsNs));
  }
  EXPECT_EQ(log.linesContaining("H.264 configuration received: bytes=" +
                                std::to_string(stream->parameterSets.size()))
                .size(),
            1u);
  // Before the first packet the previous values read 0, as this line shows.
  EXPECT_EQ(log.linesContaining("First H.264 packet: previousSequence=0 receivedSequence=1 "
                                "previousPtsNs=0 receivedPtsNs=1000 keyFrame=yes")
                .size(),
            1u);
  EXPECT_EQ(log.linesContaining("First H.264 image decoded: resolution=64x48 ").size(), 1u);
}

TEST_F(VideoFrameReceiverTest, SequenceGapDropsUntilTheNextKeyFrame) {
  const auto& u = stream->units;
  receiver.consume(configurationFrame(stream->parameterSets));
  ASSERT_NE(receiver.consume(videoFrame(1, u[0])), nullptr);
  ASSERT_NE(receiver.consume(videoFrame(2, u[1])), nullptr);
  // Sequence 3 is skipped, so u[3] is dropped and the decoder discarded.
  EXPECT_EQ(receiver.consume(videoFrame(4, u[3])), nullptr);  // gap: dropped
  // 5 follows 4, so no second warning is logged, but the frame is not a key frame and is still
  // dropped.
  EXPECT_EQ(receiver.consume(videoFrame(5, u[4])), nullptr);  // still no key frame
  const auto warnings = log.linesContaining("Video sequence discontinuity; resync at IDR: ");
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_NE(warnings[0].find("previousSequence=2 receivedSequence=4"), std::string::npos);
  // The same IDR again, as the next number: the decoder is rebuilt from the stored
  // configuration and decodes it.
  const auto image = receiver.consume(videoFrame(6, u[0], true, 99'000'000'000ULL));
  ASSERT_NE(image, nullptr);
  EXPECT_EQ(image->ptsNs, 99'000'000'000ULL);
  // A P picture right after the re-sent IDR decodes, so the rebuilt decoder holds its reference.
  EXPECT_NE(receiver.consume(videoFrame(7, u[1], false, 99'100'000'000ULL)), nullptr);
}

TEST_F(VideoFrameReceiverTest, ConfigurationChangesRebuildAndRepeatsChangeNothing) {
  const auto& u = stream->units;
  receiver.consume(configurationFrame(stream->parameterSets));
  ASSERT_NE(receiver.consume(videoFrame(1, u[0])), nullptr);
  // Identical bytes bring no new decoder and no wait for a key frame, so u[1] still decodes.
  receiver.consume(configurationFrame(stream->parameterSets));  // identical: ignored
  EXPECT_NE(receiver.consume(videoFrame(2, u[1])), nullptr);
  EXPECT_EQ(log.linesContaining("H.264 configuration received").size(), 1u);

  // A different configuration (the same SPS/PPS written twice) waits for a key frame.
  std::vector<std::uint8_t> doubled = stream->parameterSets;
  // The doubled bytes compare unequal to the stored configuration, which forces a new decoder.
  doubled.insert(doubled.end(), stream->parameterSets.begin(), stream->parameterSets.end());
  receiver.consume(configurationFrame(doubled));
  // The P picture after the new configuration is dropped while a key frame is awaited.
  EXPECT_EQ(receiver.consume(videoFrame(3, u[2])), nullptr);
  EXPECT_NE(receiver.consume(videoFrame(4, u[0], true, 5'000'000'000ULL)), nullptr);
}

TEST_F(VideoFrameReceiverTest, BackwardsTimeOnlyWarns) {
  const auto& u = stream->units;
  receiver.consume(configurationFrame(stream->parameterSets));
  ASSERT_NE(receiver.consume(videoFrame(1, u[0], true, 5'000'000)), nullptr);
  // 4 ms after 5 ms only warns; the picture is still returned with its own time.
  const auto image = receiver.consume(videoFrame(2, u[1], false, 4'000'000));
  ASSERT_NE(image, nullptr);
  EXPECT_EQ(image->ptsNs, 4'000'000u);
  EXPECT_EQ(log.linesContaining("Video PTS moved backwards; re-anchor presentation: "
                                "previousSequence=1 receivedSequence=2 previousPtsNs=5000000 "
                                "receivedPtsNs=4000000")
                .size(),
            1u);
}

TEST_F(VideoFrameReceiverTest, MalformedInputEndsTheStreamWithItsText) {
  const auto& u = stream->units;
  struct Case {
    const char* name;
    std::vector<wire::Frame> frames;
    std::string error;
  };
  H264AccessUnit garbage;
  garbage.bytes = {0x00, 0x00, 0x01, 0x80, 0x11};  // forbidden bit set
  // Each case lists the frames to send in order and the text expected from the first one that
  // fails.
  const std::vector<Case> cases = {
      {"frame before configuration", {videoFrame(1, u[0])}, "Unexpected video message"},
      {"control message",
       {{wire::typeCode(wire::MessageType::Ping), 0, {}}},
       "Unexpected video message"},
      {"empty configuration", {configurationFrame({})}, "Invalid H264 configuration size"},
      {"oversized configuration",
       {configurationFrame(std::vector<std::uint8_t>(65'537, 1))},
       "Invalid H264 configuration size"},
      {"short packet",
       {configurationFrame(stream->parameterSets),
        {wire::typeCode(wire::MessageType::VideoFrame), 0, std::vector<std::uint8_t>(24, 0)}},
       "video frame packet is too short"},
      {"key flag on a P picture",
       {configurationFrame(stream->parameterSets), videoFrame(1, u[0]), videoFrame(2, u[1], true)},
       "H.264 IDR/reference violation: sequence=2"},
      {"IDR without key flag",
       {configurationFrame(stream->parameterSets), videoFrame(7, u[0], false)},
       "H.264 IDR/reference violation: sequence=7"},
      {"no picture",
       {configurationFrame(stream->parameterSets),
        {wire::typeCode(wire::MessageType::VideoFrame), 0,
         wire::buildVideoFrame(1, 0, false, stream->parameterSets)}},
       "H.264 IDR/reference violation: sequence=1"},
      {"bad NAL",
       {configurationFrame(stream->parameterSets), videoFrame(1, garbage, false)},
       "Invalid H264 NAL"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    // A fresh receiver per case keeps state from carrying over, and the null logger exercises
    // logging with none.
    VideoFrameReceiver fresh(nullptr);
    EXPECT_EQ(errorOf([&] {
                for (const wire::Frame& f : k.frames) fresh.consume(f);
              }),
              k.error);
  }
}

}  // namespace
}  // namespace lumaro::remote
