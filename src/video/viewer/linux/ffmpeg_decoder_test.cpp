// Streams the Host never sends, made with libavcodec directly: B frames.

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "testing/desktop_pattern.h"
#include "video/viewer/h264_decoder.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/opt.h>
}

namespace lumaro::remote {
namespace {

struct EncodedPacket {
  std::vector<std::uint8_t> bytes;
  std::int64_t pts;
};

// Main-profile x264 (with two B frames between references unless
// `bFrames` is false), in decode order.
std::vector<EncodedPacket> encodeWithX264(int width, int height, int count, bool bFrames = true,
                                          const char* x264Params = nullptr) {
  const AVCodec* codec = avcodec_find_encoder_by_name("libx264");
  AVCodecContext* ctx = avcodec_alloc_context3(codec);
  ctx->width = width;
  ctx->height = height;
  ctx->time_base = {1, 60};
  ctx->pix_fmt = AV_PIX_FMT_NV12;
  ctx->max_b_frames = bFrames ? 2 : 0;
  ctx->gop_size = 600;
  av_opt_set(ctx->priv_data, "preset", "ultrafast", 0);
  av_opt_set(ctx->priv_data, "profile", "main", 0);
  if (bFrames) av_opt_set(ctx->priv_data, "x264-params", "bframes=2:b-adapt=0", 0);
  if (x264Params != nullptr) av_opt_set(ctx->priv_data, "x264-params", x264Params, 0);
  EXPECT_EQ(avcodec_open2(ctx, codec, nullptr), 0);
  AVFrame* frame = av_frame_alloc();
  frame->format = AV_PIX_FMT_NV12;
  frame->width = width;
  frame->height = height;
  EXPECT_EQ(av_frame_get_buffer(frame, 0), 0);
  AVPacket* packet = av_packet_alloc();
  std::vector<EncodedPacket> packets;
  auto drain = [&] {
    while (avcodec_receive_packet(ctx, packet) == 0) {
      packets.push_back({{packet->data, packet->data + packet->size}, packet->pts});
      av_packet_unref(packet);
    }
  };
  for (int i = 0; i < count; ++i) {
    const auto picture =
        testing::desktopPicture(std::uint32_t(width), std::uint32_t(height), std::uint32_t(i));
    av_frame_make_writable(frame);
    for (int y = 0; y < height; ++y) {
      std::copy_n(picture.data() + y * width, width, frame->data[0] + y * frame->linesize[0]);
    }
    for (int y = 0; y < height / 2; ++y) {
      std::copy_n(picture.data() + width * height + y * width, width,
                  frame->data[1] + y * frame->linesize[1]);
    }
    frame->pts = i;
    EXPECT_EQ(avcodec_send_frame(ctx, frame), 0);
    drain();
  }
  avcodec_send_frame(ctx, nullptr);
  drain();
  av_packet_free(&packet);
  av_frame_free(&frame);
  avcodec_free_context(&ctx);
  return packets;
}

// x264 puts SPS and PPS first in its first packet: everything before the third
// start code.
std::vector<std::uint8_t> parameterSets(const std::vector<std::uint8_t>& first) {
  std::size_t nals = 0;
  std::size_t i = 0;
  for (; i + 4 <= first.size(); ++i) {
    if (first[i] == 0 && first[i + 1] == 0 && first[i + 2] == 1 && ++nals == 3) break;
  }
  return {first.begin(), first.begin() + std::ptrdiff_t(i)};
}

TEST(FfmpegDecoder, StreamsWithBFramesKeepTheirSubmittedTimes) {
  const std::vector<EncodedPacket> packets = encodeWithX264(320, 240, 30);
  ASSERT_EQ(packets.size(), 30U);
  std::vector<std::string> log;
  H264Decoder decoder([&](const std::string& line) { log.push_back(line); });
  decoder.configure(parameterSets(packets[0].bytes));

  std::set<std::uint64_t> submitted;
  std::multiset<std::uint64_t> output;
  for (const EncodedPacket& packet : packets) {
    const std::uint64_t ptsNs = 5'000'000'000ULL + std::uint64_t(packet.pts) * 16'666'666;
    submitted.insert(ptsNs);
    const Nv12Image image = decoder.decode(packet.bytes, ptsNs);
    if (image.valid) output.insert(image.ptsNs);
  }
  EXPECT_EQ(std::count(log.begin(), log.end(),
                       "H.264 B-frame detected; decoder presentation-order timestamps enabled"),
            1);
  // Every picture carries one submitted time, no time twice.
  EXPECT_GE(output.size(), packets.size() - 2);
  for (const std::uint64_t pts : output) {
    EXPECT_EQ(submitted.count(pts), 1U) << pts;
    EXPECT_EQ(output.count(pts), 1U) << pts;
  }
}

// A picture beyond the frame size rule must fail before the decoder allocates
// for it: a hostile SPS cannot make the Viewer reserve unbounded memory.
TEST(FfmpegDecoder, OversizedPicturesAreRefused) {
  const std::vector<EncodedPacket> packets = encodeWithX264(4096, 2304, 1, false);
  ASSERT_EQ(packets.size(), 1U);
  H264Decoder decoder;
  decoder.configure(parameterSets(packets[0].bytes));
  std::string error = "(no error)";
  try {
    decoder.decode(packets[0].bytes, 0);
  } catch (const std::exception& e) {
    error = e.what();
  }
  EXPECT_TRUE(error.rfind("Submit H264 decode failed (0x", 0) == 0 ||
              error.rfind("Decode H264 output failed (0x", 0) == 0)
      << error;
}

// The stream's cropping decides the picture size; only cropping at the right
// and bottom edges is supported.
TEST(FfmpegDecoder, CroppingFromTheStream) {
  const struct {
    const char* crop;
    std::uint32_t width, height;
    const char* error;
  } cases[] = {
      {"crop-rect=0,0,0,0", 64, 48, nullptr},
      {"crop-rect=0,0,4,16", 60, 32, nullptr},
      {"crop-rect=2,0,0,0", 0, 0, "Unsupported H264 display aperture"},
      {"crop-rect=0,2,0,0", 0, 0, "Unsupported H264 display aperture"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.crop);
    const std::vector<EncodedPacket> packets = encodeWithX264(64, 48, 1, false, c.crop);
    ASSERT_EQ(packets.size(), 1U);
    H264Decoder decoder;
    decoder.configure(parameterSets(packets[0].bytes));
    try {
      const Nv12Image image = decoder.decode(packets[0].bytes, 42);
      EXPECT_EQ(c.error, nullptr);
      ASSERT_TRUE(image.valid);
      EXPECT_EQ(image.width, c.width);
      EXPECT_EQ(image.height, c.height);
      ASSERT_TRUE(image.wellFormed());
      EXPECT_EQ(image.tightBytes().size(), std::size_t{c.width} * c.height * 3 / 2);
      // The luma is read in place from the decoded 64-pixel-wide frame, not
      // copied into rows of the cropped width.
      EXPECT_GE(image.lumaStride, 64U);
    } catch (const std::exception& e) {
      ASSERT_NE(c.error, nullptr) << e.what();
      EXPECT_STREQ(e.what(), c.error);
    }
  }
}

}  // namespace
}  // namespace lumaro::remote
