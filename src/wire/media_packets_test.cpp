/*
 * Tests the binary media packet builders and parsers for video frames, cursor shapes, audio frames
 * and frame sizes. Each payload is assembled byte by byte with the big-endian helpers and checked
 * against the parsed fields and exact error texts. Builders must give the same bytes for valid
 * input and throw for the same broken rules. Tables vary one field from a valid baseline so each
 * case exercises one rule.
 */
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

#include "wire/audio_frame_packet.h"
#include "wire/big_endian.h"
#include "wire/cursor_shape_packet.h"
#include "wire/frame_size_packet.h"
#include "wire/video_frame_packet.h"

namespace lumaro::remote::wire {
namespace {

using Bytes = std::vector<std::uint8_t>;

// The first 24 bytes of a PNG file: signature, IHDR length and type, width, height.
Bytes pngHead(std::uint32_t width, std::uint32_t height) {
  // The signature and the IHDR chunk header take 16 bytes, and width and height follow big-endian,
  // so the height ends at byte 24; five more IHDR bytes follow.
  Bytes png = {0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A, 0, 0, 0, 13, 'I', 'H', 'D', 'R'};
  appendBigEndian32(png, width);
  appendBigEndian32(png, height);
  png.insert(png.end(), {8, 6, 0, 0, 0});
  return png;
}

template <typename Fn>
std::string thrownText(Fn&& fn) {
  try {
    fn();
  } catch (const std::exception& e) {
    return e.what();
  }
  return "";
}

// ---- VideoFrame ----

Bytes videoPayload(std::uint8_t flags, std::size_t dataBytes) {
  // An 8-byte prefix (magic, version 1, flags, two zero bytes) is followed by sequence 7 and
  // timestamp 123456789 as 64-bit big-endian values: 24 bytes before dataBytes bytes of 0xEE.
  Bytes out = {'L', 'M', 'V', 'F', 1, flags, 0, 0};
  appendBigEndian64(out, 7);
  appendBigEndian64(out, 123456789);
  out.resize(out.size() + dataBytes, 0xEE);
  return out;
}

TEST(VideoFramePacket, BuildThenParseRoundTrips) {
  const Bytes data = {0, 0, 0, 1, 0x65, 0x88};
  const Bytes payload = buildVideoFrame(0x0102030405060708, 0x1112131415161718, true, data);
  // The distinct byte patterns show that sequence and timestamp are written most significant byte
  // first, right after the prefix with flags 1 for a key frame.
  const Bytes expectedHead = {'L', 'M', 'V', 'F', 1,    1,    0,    0,    1,    2,    3,    4,
                              5,   6,   7,   8,   0x11, 0x12, 0x13, 0x14, 0x15, 0x16, 0x17, 0x18};
  EXPECT_EQ(Bytes(payload.begin(), payload.begin() + 24), expectedHead);
  VideoFramePacket packet;
  std::string error;
  ASSERT_TRUE(parseVideoFrame(payload, packet, error)) << error;
  EXPECT_EQ(packet, (VideoFramePacket{0x0102030405060708, 0x1112131415161718, true, data}));
}

TEST(VideoFramePacket, ParseTable) {
  struct Case {
    const char* name;
    Bytes payload;
    const char* error;  // nullptr: parses
  };
  // Each broken copy changes one prefix byte: the last magic byte, the version at offset 4, or the
  // second zero byte at offset 7.
  Bytes badMagic = videoPayload(0, 1);
  badMagic[3] = 'X';
  Bytes badVersion = videoPayload(0, 1);
  badVersion[4] = 2;
  Bytes badReserved = videoPayload(0, 1);
  badReserved[7] = 1;
  // A header with no data is too short, so at least one data byte is required; flags accept only 0
  // and 1, and a nonzero byte at offset 7 is reported as a flags error.
  const Case cases[] = {
      {"one data byte", videoPayload(0, 1), nullptr},
      {"key frame", videoPayload(1, 1), nullptr},
      {"header only", videoPayload(0, 0), "video frame packet is too short"},
      {"empty", Bytes{}, "video frame packet is too short"},
      {"bad magic", badMagic, "unsupported video frame packet"},
      {"bad version", badVersion, "unsupported video frame packet"},
      {"flags 2", videoPayload(2, 1), "invalid video frame flags"},
      {"flags 0x80", videoPayload(0x80, 1), "invalid video frame flags"},
      {"reserved set", badReserved, "invalid video frame flags"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    VideoFramePacket packet;
    std::string error;
    const bool ok = parseVideoFrame(c.payload, packet, error);
    if (c.error == nullptr) {
      ASSERT_TRUE(ok) << error;
      EXPECT_EQ(packet.keyFrame, c.payload[5] == 1);
      EXPECT_EQ(packet.sequence, 7u);
      EXPECT_EQ(packet.ptsNs, 123456789u);
      // The data is everything after the 24-byte header.
      EXPECT_EQ(packet.data, Bytes(c.payload.size() - 24, 0xEE));
    } else {
      EXPECT_FALSE(ok);
      EXPECT_EQ(error, c.error);
    }
  }
}

TEST(VideoFramePacket, BuildLimits) {
  EXPECT_EQ(thrownText([] { buildVideoFrame(1, 1, false, {}); }), "video frame is empty");
  EXPECT_THROW(buildVideoFrame(1, 1, false, Bytes(kMaxVideoFrameData + 1)), std::length_error);
  EXPECT_EQ(thrownText([] { buildVideoFrame(1, 1, false, Bytes(kMaxVideoFrameData + 1)); }),
            "video frame exceeds protocol limit");
  // With the 24-byte header, the largest data makes a payload of 8388608 bytes, so
  // kMaxVideoFrameData is 8388608 − 24.
  EXPECT_EQ(buildVideoFrame(1, 1, false, Bytes(kMaxVideoFrameData)).size(), 8388608u);
}

// ---- CursorShape ----

struct CursorFields {
  // The defaults give a valid cursor: width and height fields 32000, hot spot at 0,0 and a 32 by
  // 32 image matching pngHead(32, 32).
  std::uint32_t widthMilli = 32000;
  std::uint32_t heightMilli = 32000;
  std::int32_t hotX = 0;
  std::int32_t hotY = 0;
  std::uint32_t imageWidth = 32;
  std::uint32_t imageHeight = 32;
};

Bytes cursorPayload(const CursorFields& f, const Bytes& png) {
  // The header is 32 bytes: an 8-byte prefix with magic and version 1, then six 32-bit big-endian
  // fields. The hot spot is cast so a negative value travels as its two's complement bits, and the
  // PNG bytes follow.
  Bytes out = {'L', 'M', 'C', 'S', 1, 0, 0, 0};
  appendBigEndian32(out, f.widthMilli);
  appendBigEndian32(out, f.heightMilli);
  appendBigEndian32(out, static_cast<std::uint32_t>(f.hotX));
  appendBigEndian32(out, static_cast<std::uint32_t>(f.hotY));
  appendBigEndian32(out, f.imageWidth);
  appendBigEndian32(out, f.imageHeight);
  out.insert(out.end(), png.begin(), png.end());
  return out;
}

TEST(CursorShapePacket, ParseAndBuildTable) {
  struct Case {
    const char* name;
    CursorFields fields;
    Bytes png;
    const char* error;  // nullptr: valid for both builder and parser
  };
  // The variants are a wrong signature byte, a lower-case chunk type letter, a PNG of exactly
  // kMaxCursorPngBytes, one byte more, and 23 bytes, which cuts off the last byte of the IHDR
  // height.
  Bytes badSignature = pngHead(32, 32);
  badSignature[1] = 'X';
  Bytes notIhdr = pngHead(32, 32);
  notIhdr[12] = 'i';
  Bytes largePng = pngHead(32, 32);
  largePng.resize(kMaxCursorPngBytes, 0);
  Bytes tooLargePng = largePng;
  Bytes shortPng = pngHead(32, 32);
  shortPng.resize(23);
  tooLargePng.push_back(0);
  const char* metadata = "invalid cursor shape metadata";
  const char* mismatch = "cursor shape PNG dimensions do not match metadata";
  // The hot spot may equal the width or height field but not exceed it or be negative; width
  // fields reach 512000 and image sizes 2048. A 2049 image width with a mismatched PNG still gives
  // the metadata error, so metadata is checked first.
  const Case cases[] = {
      {"plain", {}, pngHead(32, 32), nullptr},
      {"hot spot on the far edge", {32000, 16500, 32000, 16500, 32, 17}, pngHead(32, 17), nullptr},
      {"largest", {512000, 512000, 1, 1, 2048, 2048}, pngHead(2048, 2048), nullptr},
      {"largest PNG", {}, largePng, nullptr},
      {"hot spot x past width", {32000, 32000, 32001, 0, 32, 32}, pngHead(32, 32), metadata},
      {"hot spot y past height", {32000, 32000, 0, 32001, 32, 32}, pngHead(32, 32), metadata},
      {"negative hot spot", {32000, 32000, -1, 0, 32, 32}, pngHead(32, 32), metadata},
      {"zero width", {0, 32000, 0, 0, 32, 32}, pngHead(32, 32), metadata},
      {"width above 512000", {512001, 32000, 0, 0, 32, 32}, pngHead(32, 32), metadata},
      {"image width 2049 before PNG", {32000, 32000, 0, 0, 2049, 32}, pngHead(1, 1), metadata},
      {"image height 0", {32000, 32000, 0, 0, 32, 0}, pngHead(32, 0), metadata},
      {"PNG too large", {}, tooLargePng, metadata},
      {"IHDR width differs", {}, pngHead(31, 32), mismatch},
      {"IHDR height differs", {}, pngHead(32, 33), mismatch},
      {"bad signature", {}, badSignature, mismatch},
      {"no IHDR", {}, notIhdr, mismatch},
      {"PNG of 23 bytes", {}, shortPng, mismatch},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto& f = c.fields;
    CursorShapePacket packet;
    std::string error;
    const bool ok = parseCursorShape(cursorPayload(f, c.png), packet, error);
    // Runs the builder inside thrownText, so a failing case yields its message and a successful
    // build must equal the hand-made payload.
    const std::string built = thrownText([&] {
      EXPECT_EQ(buildCursorShape(f.widthMilli, f.heightMilli, f.hotX, f.hotY, f.imageWidth,
                                 f.imageHeight, c.png),
                cursorPayload(f, c.png));
    });
    if (c.error == nullptr) {
      ASSERT_TRUE(ok) << error;
      EXPECT_EQ(packet, (CursorShapePacket{f.widthMilli, f.heightMilli, f.hotX, f.hotY,
                                           f.imageWidth, f.imageHeight, c.png}));
      EXPECT_EQ(built, "");
    } else {
      EXPECT_FALSE(ok);
      EXPECT_EQ(error, c.error);
      // The builder reports a PNG mismatch as metadata and a large PNG as a length error.
      EXPECT_EQ(built, std::string(c.name) == "PNG too large"
                           ? "cursor shape exceeds protocol limit"
                           : metadata);
    }
  }
}

TEST(CursorShapePacket, HeaderFaults) {
  const Bytes good = cursorPayload({}, pngHead(32, 32));
  struct Case {
    std::size_t offset;  // byte to change, or SIZE_MAX to cut to 32 bytes
    std::uint8_t value;
    const char* error;
  };
  // Cutting to 32 bytes leaves the header with no PNG, which is too short; offset 0 breaks the
  // magic, 4 the version, and 5 and 7 the bytes after it.
  const Case cases[] = {
      {SIZE_MAX, 0, "cursor shape packet is too short"},
      {0, 'X', "unsupported cursor shape packet"},
      {4, 2, "unsupported cursor shape packet"},
      {5, 1, "invalid cursor shape flags"},
      {7, 1, "invalid cursor shape flags"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.offset);
    Bytes payload = good;
    if (c.offset == SIZE_MAX) {
      payload.resize(32);
    } else {
      payload[c.offset] = c.value;
    }
    CursorShapePacket packet;
    std::string error;
    EXPECT_FALSE(parseCursorShape(payload, packet, error));
    EXPECT_EQ(error, c.error);
  }
}

// ---- AudioFrame ----

AudioFramePacket audioPacket(std::uint32_t frames) {
  // A valid packet: nonzero sequence and timestamp, 48000 Hz, two channels and 4 sample bytes per
  // frame; std::size_t{frames} widens before multiplying.
  AudioFramePacket packet;
  packet.sequence = 9;
  packet.ptsNs = 1000;
  packet.sampleRate = 48000;
  packet.frames = frames;
  packet.channels = 2;
  packet.samples.assign(std::size_t{frames} * 4, 0x5C);
  return packet;
}

TEST(AudioFramePacket, BuildThenParseRoundTrips) {
  const AudioFramePacket packet = audioPacket(480);
  const Bytes payload = buildAudioFrame(packet);
  // A 32-byte header plus 480 × 4 = 1920 sample bytes gives 1952.
  ASSERT_EQ(payload.size(), 1952u);
  // Sample rate 0x0000BB80 is 48000 and frame count 0x000001E0 is 480, both big-endian after
  // magic, version 1, channels 2 and a zero 16-bit field.
  const Bytes expectedHead = {'L', 'M', 'A', 'F', 1, 2, 0, 0, 0, 0, 0xBB, 0x80, 0, 0, 1, 0xE0};
  EXPECT_EQ(Bytes(payload.begin(), payload.begin() + 16), expectedHead);
  AudioFramePacket parsed;
  std::string error;
  ASSERT_TRUE(parseAudioFrame(payload, parsed, error)) << error;
  EXPECT_EQ(parsed, packet);
}

struct AudioFields {
  std::uint8_t version = 1;
  std::uint8_t channels = 2;
  std::uint16_t reserved = 0;
  std::uint32_t sampleRate = 48000;
  std::uint32_t frames = 480;
  std::uint64_t sequence = 9;
  std::uint64_t ptsNs = 1000;
  // Sample bytes default to frames × 4 but are set apart from frames, so a case can make the
  // length disagree with the count.
  std::size_t sampleBytes = 480u * 4u;
};

Bytes audioPayload(const AudioFields& f) {
  Bytes out = {'L', 'M', 'A', 'F', f.version, f.channels};
  appendBigEndian16(out, f.reserved);
  appendBigEndian32(out, f.sampleRate);
  appendBigEndian32(out, f.frames);
  appendBigEndian64(out, f.sequence);
  appendBigEndian64(out, f.ptsNs);
  out.resize(out.size() + f.sampleBytes, 0x5C);
  return out;
}

TEST(AudioFramePacket, ParseTable) {
  const char* unsupported = "unsupported audio frame packet";
  const char* metadata = "invalid audio frame metadata";
  Bytes badMagic = audioPayload({});
  badMagic[2] = 'V';
  struct Case {
    const char* name;
    Bytes payload;
    const char* error;  // nullptr: parses
  };
  // Magic, version or reserved faults and a header-only payload give "unsupported". Everything
  // else is metadata: the samples must be exactly frames × 4 bytes (1921 and 1919 are one off),
  // with 2 channels, 48000 Hz, nonzero sequence and timestamp, and 1 to 48000 frames. For 2^30
  // frames, 2^30 × 4 = 2^32 would be 0 in 32 bits.
  const Case cases[] = {
      {"480 frames in 1952 bytes", audioPayload({}), nullptr},
      {"one frame", audioPayload({.frames = 1, .sampleBytes = 4}), nullptr},
      {"48000 frames", audioPayload({.frames = 48000, .sampleBytes = 192000}), nullptr},
      {"header only", audioPayload({.frames = 0, .sampleBytes = 0}), unsupported},
      {"bad magic", badMagic, unsupported},
      {"version 2", audioPayload({.version = 2}), unsupported},
      {"reserved set", audioPayload({.reserved = 1}), unsupported},
      {"1953 bytes", audioPayload({.sampleBytes = 1921}), metadata},
      {"1951 bytes", audioPayload({.sampleBytes = 1919}), metadata},
      {"mono", audioPayload({.channels = 1}), metadata},
      {"44.1 kHz", audioPayload({.sampleRate = 44100}), metadata},
      {"sequence 0", audioPayload({.sequence = 0}), metadata},
      {"pts 0", audioPayload({.ptsNs = 0}), metadata},
      {"no frames", audioPayload({.frames = 0, .sampleBytes = 4}), metadata},
      {"48001 frames", audioPayload({.frames = 48001, .sampleBytes = 192004}), metadata},
      // frames × 4 must not wrap around in the length rule.
      {"frames 2^30", audioPayload({.frames = 0x40000000, .sampleBytes = 4}), metadata},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    AudioFramePacket packet;
    std::string error;
    const bool ok = parseAudioFrame(c.payload, packet, error);
    if (c.error == nullptr) {
      ASSERT_TRUE(ok) << error;
      // Samples are everything after the 32-byte header, and rebuilding the parsed packet must
      // reproduce the input.
      EXPECT_EQ(packet.samples.size(), c.payload.size() - 32);
      EXPECT_EQ(buildAudioFrame(packet), c.payload);
    } else {
      EXPECT_FALSE(ok);
      EXPECT_EQ(error, c.error);
    }
  }
}

TEST(AudioFramePacket, BuilderRefusesEveryBrokenRule) {
  struct Case {
    const char* name;
    // A plain function pointer, which captureless lambdas convert to; each lambda breaks exactly
    // one rule of a valid 480-frame packet.
    void (*breakIt)(AudioFramePacket&);
  };
  const Case cases[] = {
      {"sequence 0", [](AudioFramePacket& p) { p.sequence = 0; }},
      {"pts 0", [](AudioFramePacket& p) { p.ptsNs = 0; }},
      {"mono", [](AudioFramePacket& p) { p.channels = 1; }},
      {"44.1 kHz", [](AudioFramePacket& p) { p.sampleRate = 44100; }},
      {"no frames",
       [](AudioFramePacket& p) {
         p.frames = 0;
         p.samples.clear();
       }},
      {"48001 frames",
       [](AudioFramePacket& p) {
         p.frames = 48001;
         // The samples are resized to stay consistent, so only the frame limit is broken.
         p.samples.resize(48001u * 4u);
       }},
      {"samples too short", [](AudioFramePacket& p) { p.samples.pop_back(); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    AudioFramePacket packet = audioPacket(480);
    c.breakIt(packet);
    EXPECT_EQ(thrownText([&] { buildAudioFrame(packet); }), "invalid audio frame metadata");
  }
}

// ---- FrameSize ----

TEST(FrameSizePacket, Table) {
  // Width and height must each lie in 2..16384, and the builder throws the same text the parser
  // reports.
  const char* dimensions = "FrameSize dimensions must be within 2..16384 pixels";
  struct Case {
    std::uint32_t width;
    std::uint32_t height;
    bool valid;
  };
  const Case cases[] = {{2, 2, true},        {16384, 16384, true}, {1920, 1080, true},
                        {1, 100, false},     {100, 1, false},      {16385, 100, false},
                        {100, 16385, false}, {0, 0, false},        {0xFFFFFFFF, 2, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height));
    Bytes payload;
    appendBigEndian32(payload, c.width);
    appendBigEndian32(payload, c.height);
    FrameSize size;
    std::string error;
    EXPECT_EQ(parseFrameSize(payload, size, error), c.valid);
    if (c.valid) {
      EXPECT_EQ(size, (FrameSize{c.width, c.height}));
      EXPECT_EQ(buildFrameSize(c.width, c.height), payload);
    } else {
      EXPECT_EQ(error, dimensions);
      EXPECT_EQ(thrownText([&] { buildFrameSize(c.width, c.height); }), dimensions);
    }
  }
  // Lengths 0, 7 and 9 are refused: the payload must be exactly two 32-bit values, 8 bytes.
  for (std::size_t length : {0u, 7u, 9u}) {
    FrameSize size;
    std::string error;
    EXPECT_FALSE(parseFrameSize(Bytes(length, 1), size, error));
    EXPECT_EQ(error, "FrameSize payload must contain exactly 8 bytes");
  }
}

}  // namespace
}  // namespace lumaro::remote::wire
