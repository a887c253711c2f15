/*
 * Checks H264Decoder against the host's H264Encoder, using a short stream of the synthetic desktop
 * from encodeStream. Round trips compare each decoded picture's size, presentation time and
 * per-plane PSNR with the encoder's input after the decoder is gone. Other tests check that bad
 * configurations are refused, that decoding starts at the first IDR, and that only new parameter
 * sets restart it. A fuzz test feeds damaged units after a real IDR. Each one must give a
 * well-formed picture or raise one of the listed error texts.
 */
#include "video/viewer/h264_decoder.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "testing/desktop_pattern.h"
#include "testing/error_of.h"
#include "video/host/h264_encoder.h"

namespace lumaro::remote {
namespace {

using Bytes = std::vector<std::uint8_t>;
using testing::errorOf;

// Peak signal-to-noise ratio over `count` bytes, 10·log10(255² / mean squared error). Identical
// buffers return 99 because a zero sum would divide by zero. Example: a mean squared error of 25
// gives 10·log10(65025/25) ≈ 34.2 dB.
double psnr(const std::uint8_t* a, const std::uint8_t* b, std::size_t count) {
  double sum = 0;
  for (std::size_t i = 0; i < count; ++i) {
    const double d = double(a[i]) - double(b[i]);
    sum += d * d;
  }
  if (sum == 0) return 99.0;
  return 10.0 * std::log10(255.0 * 255.0 / (sum / double(count)));
}

// A short encoded stream of the synthetic desktop.
struct Stream {
  std::uint32_t width;
  std::uint32_t height;
  std::vector<Bytes> pictures;
  std::vector<H264AccessUnit> units;
};

// Times start at 1,000,000,123 ns and step by 16,666,666 ns, about 60 pictures a second. Each
// source picture is kept beside its unit so decoded pixels can be compared with it.
Stream encodeStream(std::uint32_t width, std::uint32_t height, int count) {
  Stream stream{width, height, {}, {}};
  H264Encoder encoder({width, height}, true, {});
  for (int i = 0; i < count; ++i) {
    stream.pictures.push_back(testing::desktopPicture(width, height, std::uint32_t(i)));
    stream.units.push_back(
        encoder.encode(stream.pictures.back(), 1'000'000'123 + std::int64_t{i} * 16'666'666));
  }
  return stream;
}

// The decoder takes unsigned nanoseconds, while the encoder's unit carries a signed time.
std::uint64_t ptsOf(const H264AccessUnit& unit) { return static_cast<std::uint64_t>(unit.ptsNs); }

TEST(H264Decoder, RoundTripKeepsSizeTimesAndPixels) {
  // 1366 and 2 are not multiples of 16: the decoder crops the coded picture.
  const struct { std::uint32_t width, height; } sizes[] = {{1366, 768}, {320, 240}, {2, 2}};
  for (const auto& size : sizes) {
    SCOPED_TRACE(std::to_string(size.width) + "x" + std::to_string(size.height));
    const Stream stream = encodeStream(size.width, size.height, 8);
    std::vector<std::string> log;
    std::vector<Nv12Image> images;
    {
      // The decoder sits in its own scope so it is destroyed before any picture is read.
      H264Decoder decoder([&](const std::string& line) { log.push_back(line); });
      decoder.configure(stream.units[0].parameterSets);
      for (const H264AccessUnit& unit : stream.units)
        images.push_back(decoder.decode(unit.bytes, ptsOf(unit)));
    }
    // Every picture is checked after the later decodes and the decoder itself
    // are gone: a picture holds on to the frame its planes live in.
    ASSERT_EQ(images.size(), stream.units.size());
    for (std::size_t i = 0; i < images.size(); ++i) {
      SCOPED_TRACE(i);
      const Nv12Image& image = images[i];
      ASSERT_TRUE(image.valid);
      EXPECT_EQ(image.width, size.width);
      EXPECT_EQ(image.height, size.height);
      EXPECT_EQ(image.ptsNs, ptsOf(stream.units[i]));
      ASSERT_TRUE(image.wellFormed());
      const std::vector<std::uint8_t> bytes = image.tightBytes();
      ASSERT_EQ(bytes.size(), stream.pictures[i].size());
      // Tight bytes are the luma plane of width×height bytes followed by interleaved chroma of
      // half that size. For 320x240: 76,800 then 38,400 bytes.
      const std::size_t luma = std::size_t{size.width} * size.height;
      // The encoder's rate buffer holds the IDR to a few pictures' share of
      // the bitrate, so the first pictures are soft (about 33 dB at 1366x768);
      // a misplaced row, stride or plane gives far less than 30 dB.
      EXPECT_GT(psnr(bytes.data(), stream.pictures[i].data(), luma), 30.0);
      // The chroma plane starts right after the luma bytes and holds luma/2 of them.
      EXPECT_GT(psnr(bytes.data() + luma, stream.pictures[i].data() + luma, luma / 2), 30.0);
    }
    // The first five outputs are logged with the time chosen for them.
    ASSERT_EQ(log.size(), 5U);
    // 1,000,000,123 ns / 100 truncates to 10,000,001, the 100 ns time the backend got and gave
    // back. pending=1 means only the first unit was waiting when its picture came out.
    EXPECT_EQ(log[0], "H.264 decoder output: mfPts100ns=10000001 wirePtsNs=1000000123 pending=1");
  }
}

TEST(H264Decoder, ConfigurationMustBeParameterSetsOnly) {
  const Stream stream = encodeStream(64, 48, 1);
  const Bytes& sets = stream.units[0].parameterSets;
  // Keeps the first NAL unit with its four-byte start code. The lambda returns the payload length
  // up to the next 00 00 00 01 (i − 4), or the rest of the bytes when there is none.
  const Bytes spsOnly(
      sets.begin(), sets.begin() + 4 + [&] {
        for (std::size_t i = 4; i + 4 <= sets.size(); ++i) {
          if (sets[i] == 0 && sets[i + 1] == 0 && sets[i + 2] == 0 && sets[i + 3] == 1)
            return i - 4;
        }
        return sets.size() - 4;
      }());
  Bytes hevc = {0, 0, 0, 1, 0x42, 0x01, 0x01, 0x60, 0, 0, 0, 1, 0x44, 0x01, 0xC1, 0x73};
  const struct {
    const char* name;
    Bytes configuration;
    const char* error;
  } cases[] = {
      {"empty", {}, "Invalid H264 configuration size"},
      {"too large", Bytes(65'537, 0x11), "Invalid H264 configuration size"},
      {"SPS without PPS", spsOnly, "Windows requires H264 SPS/PPS configuration, not HEVC"},
      {"HEVC parameter sets", hevc, "Windows requires H264 SPS/PPS configuration, not HEVC"},
      {"a whole IDR unit", stream.units[0].bytes,
       "Windows requires H264 SPS/PPS configuration, not HEVC"},
      {"not H.264 at all", {0x12, 0x34, 0x56}, "Truncated H264 NAL length"},
  };
  // A refused configure leaves no backend, so a following decode must raise the configuration
  // error.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    H264Decoder decoder;
    EXPECT_EQ(errorOf([&] { decoder.configure(c.configuration); }), c.error);
    EXPECT_EQ(errorOf([&] { decoder.decode(stream.units[0].bytes, 0); }),
              "H264 decoder requires configuration");
  }
}

TEST(H264Decoder, StartsAtTheFirstIdrAndRestartsOnlyForNewParameterSets) {
  const Stream stream = encodeStream(320, 240, 6);
  H264Decoder decoder;
  decoder.configure(stream.units[0].parameterSets);
  // P pictures before any IDR are not submitted.
  EXPECT_FALSE(decoder.decode(stream.units[1].bytes, 1).valid);
  EXPECT_FALSE(decoder.decode(stream.units[2].bytes, 2).valid);
  // The first IDR is submitted with the configuration prepended and yields a picture at once.
  EXPECT_TRUE(decoder.decode(stream.units[0].bytes, 10).valid);
  EXPECT_TRUE(decoder.decode(stream.units[1].bytes, 11).valid);
  // The same parameter sets (here in length-prefixed form) change nothing.
  Bytes prefixed;
  const Bytes& sets = stream.units[0].parameterSets;
  // Rewrites each start code as a four-byte big-endian length. Only the low length byte is
  // written, so every NAL unit here must be under 256 bytes.
  for (std::size_t i = 0; i < sets.size();) {
    std::size_t next = i + 4;
    while (next + 4 <= sets.size() && !(sets[next] == 0 && sets[next + 1] == 0 &&
                                        sets[next + 2] == 0 && sets[next + 3] == 1)) {
      ++next;
    }
    // The last NAL unit runs to the end of the bytes.
    if (next + 4 > sets.size()) next = sets.size();
    const auto n = static_cast<std::uint32_t>(next - i - 4);
    prefixed.insert(prefixed.end(), {0, 0, 0, std::uint8_t(n)});
    prefixed.insert(prefixed.end(), sets.begin() + std::ptrdiff_t(i + 4),
                    sets.begin() + std::ptrdiff_t(next));
    i = next;
  }
  decoder.configure(prefixed);
  // Normalized, the length-prefixed sets equal the stored configuration, so the backend and
  // `submitted_` are kept and a P unit still decodes without a new IDR.
  EXPECT_TRUE(decoder.decode(stream.units[2].bytes, 12).valid);
  // A unit without a picture is refused.
  EXPECT_EQ(errorOf([&] { decoder.decode(sets, 13); }), "H264 viewer requires a picture");

  // Other parameter sets (another size) start over at the next IDR.
  const Stream other = encodeStream(64, 48, 2);
  decoder.configure(other.units[0].parameterSets);
  // New parameter sets cleared `submitted_`, so this P unit is dropped until an IDR arrives.
  EXPECT_FALSE(decoder.decode(other.units[1].bytes, 20).valid);
  const Nv12Image image = decoder.decode(other.units[0].bytes, 21);
  ASSERT_TRUE(image.valid);
  EXPECT_EQ(image.width, 64U);
  // The waiting times were cleared on restart, so the picture gets its own unit's time, 21, and no
  // older one.
  EXPECT_EQ(image.ptsNs, 21U);
}

// Exact texts come from the decoder and the unit normalizer. The backend's texts carry an error
// code, so only their prefix is compared (rfind at 0 is a starts-with test).
bool isDesignedDecodeError(const std::string& text) {
  static const char* const exact[] = {"Invalid H264 access unit length",
                                      "Truncated H264 NAL length",
                                      "Invalid H264 NAL length",
                                      "Missing Annex-B prefix",
                                      "Invalid H264 NAL",
                                      "Unsupported H264 NAL type",
                                      "Invalid H264 slice type",
                                      "Invalid H264 Exp-Golomb",
                                      "Truncated H264 slice header",
                                      "H264 viewer requires a picture",
                                      "H264 decoder output stalled",
                                      "Unsupported H264 display aperture",
                                      "Invalid H264 NV12 stride",
                                      "Truncated decoded NV12",
                                      kH264SizeMessage};
  for (const char* candidate : exact) {
    if (text == candidate) return true;
  }
  for (const char* prefix : {"Submit H264 decode failed (0x", "Decode H264 output failed (0x",
                             "Enumerate decoder output failed (0x"}) {
    if (text.rfind(prefix, 0) == 0) return true;
  }
  return false;
}

TEST(H264Decoder, GarbageEndsWithADesignedErrorOrIsConcealed) {
  const Stream stream = encodeStream(320, 240, 2);
  std::mt19937 random(1234);
  int errors = 0;
  for (int round = 0; round < 200; ++round) {
    SCOPED_TRACE(round);
    H264Decoder decoder;
    decoder.configure(stream.units[0].parameterSets);
    // Decoding a real IDR first makes the decoder submit the garbage instead of dropping it while
    // it waits for an IDR.
    ASSERT_TRUE(decoder.decode(stream.units[0].bytes, 0).valid);
    Bytes garbage;
    switch (round % 4) {
      case 0:  // random bytes
        garbage.resize(1 + random() % 2000);
        for (auto& b : garbage) b = std::uint8_t(random());
        break;
      case 1:  // a slice header followed by noise
      case 2:
        garbage = {0, 0, 0, 1, std::uint8_t(round % 4 == 1 ? 0x41 : 0x65)};
        for (int i = 0; i < 1 + int(random() % 3000); ++i)
          garbage.push_back(std::uint8_t(random()));
        break;
      default:  // a real unit with flipped bytes
        // This case runs only when round % 4 == 3, so round is odd and 1 − round % 2 is 0: the IDR
        // unit is always the one damaged.
        garbage = stream.units[1 - round % 2].bytes;
        for (int i = 0; i < 8; ++i) {
          // The first 8 bytes are left alone. XOR with a value from 1 to 255 always changes the
          // chosen byte.
          garbage[8 + random() % (garbage.size() - 8)] ^= std::uint8_t(1 + random() % 255);
        }
    }
    try {
      // The same garbage is decoded three times with times 1 to 3, so units queued in the backend
      // can also come out.
      for (int i = 1; i <= 3; ++i) {
        const Nv12Image image = decoder.decode(garbage, std::uint64_t(i));
        if (image.valid) {
          EXPECT_EQ(image.width, 320U);
          EXPECT_TRUE(image.wellFormed());
          EXPECT_EQ(image.tightBytes().size(), 320U * 240 * 3 / 2);
        }
      }
    } catch (const std::runtime_error& e) {
      ++errors;
      EXPECT_TRUE(isDesignedDecodeError(e.what())) << e.what();
    }
  }
  // At least one of the 200 rounds must end in a raised error, not only in concealed pictures.
  EXPECT_GT(errors, 0);
}

}  // namespace
}  // namespace lumaro::remote
