/*
 * Tests the cursor path. encodeCursorPng, the wire build and parse of CursorShape, and
 * decodeCursorShape must round-trip an image exactly. The encoder's and decoder's error texts are
 * checked case by case, and decoding is checked to scale to the logical size and clamp the hot
 * spot. The two pixel helpers, scaleAreaAverage and cursorFromPremultipliedArgb, get tables of
 * worked numbers.
 */
#include "input/cursor_png.h"

#include <gtest/gtest.h>

#include <random>

#include "input/area_average_scale.h"
#include "input/cursor_capture.h"
#include "input/png_codec.h"
#include "testing/error_of.h"

namespace lumaro::remote {
namespace {

using testing::errorOf;

// A cursor-like image: an opaque body with a soft half-transparent edge and fully
// transparent surroundings (colour 0 there, as captures give).
CursorImage sampleCursor(std::uint32_t width, std::uint32_t height, std::uint32_t seed = 1) {
  CursorImage image;
  image.width = width;
  image.height = height;
  // width/3 and height-1 always lie inside the image, so every sampleCursor result passes the
  // encoder's validation.
  image.hotspotX = static_cast<std::int32_t>(width / 3);
  image.hotspotY = static_cast<std::int32_t>(height - 1);
  std::mt19937 random(seed);
  for (std::uint32_t y = 0; y < height; ++y) {
    for (std::uint32_t x = 0; x < width; ++x) {
      // Opaque below the diagonal, half on it and transparent above, so any image of 2x2 or more
      // has all three kinds of pixel.
      const std::uint8_t alpha = x < y ? 255 : x == y ? 128 : 0;
      for (int c = 0; c < 3; ++c) {
        // Random colour is drawn only for visible pixels. The fixed seed keeps every run
        // identical.
        image.pixels.push_back(alpha == 0 ? 0 : static_cast<std::uint8_t>(random()));
      }
      image.pixels.push_back(alpha);
    }
  }
  return image;
}

// Builds the real payload and parses it back, so the round trip also covers how each field is
// carried on the wire.
wire::CursorShapePacket throughTheWire(const wire::CursorShapePacket& shape) {
  const auto payload =
      wire::buildCursorShape(shape.widthMilli, shape.heightMilli, shape.hotSpotXMilli,
                             shape.hotSpotYMilli, shape.imageWidth, shape.imageHeight, shape.png);
  wire::CursorShapePacket parsed;
  std::string error;
  EXPECT_TRUE(wire::parseCursorShape(payload, parsed, error)) << error;
  return parsed;
}

TEST(CursorPng, RoundTripKeepsPixelsAndHotSpot) {
  // 1x1 is the smallest size, 37x23 has odd, unequal sides, and 512x64 reaches the maximum width.
  for (const auto& [width, height] : {std::pair{1u, 1u}, {32u, 32u}, {37u, 23u}, {512u, 64u}}) {
    SCOPED_TRACE(std::to_string(width) + "x" + std::to_string(height));
    const CursorImage image = sampleCursor(width, height);
    const wire::CursorShapePacket shape = encodeCursorPng(image);
    EXPECT_EQ(shape.widthMilli, width * 1000);
    EXPECT_EQ(shape.heightMilli, height * 1000);
    EXPECT_EQ(shape.hotSpotXMilli, image.hotspotX * 1000);
    EXPECT_EQ(shape.hotSpotYMilli, image.hotspotY * 1000);
    // Exact equality holds because the logical size equals the PNG size, so scaleAreaAverage takes
    // its copy path and the pixels return byte for byte.
    EXPECT_EQ(decodeCursorShape(throughTheWire(shape)), image);
  }
}

TEST(CursorPng, EncoderRefusesInvalidCursorsWithTheDesignedTexts) {
  const auto with = [](auto change) {
    CursorImage image = sampleCursor(16, 16);
    change(image);
    return image;
  };
  // Random bytes in every channel, alpha included, make 512*512*4 = 1048576 bytes that compress
  // poorly. The result exceeds the PNG byte limit even though the image itself is valid.
  CursorImage noise = sampleCursor(512, 512);
  std::mt19937 random(7);
  for (auto& byte : noise.pixels) byte = static_cast<std::uint8_t>(random());
  struct Case {
    const char* name;
    CursorImage image;
    const char* error;
  };
  // "hot spot at the width" uses 16 on a 16-wide image, where valid hot spots are 0..15.
  const Case cases[] = {
      {"empty", CursorImage{}, "Invalid local cursor"},
      {"513 wide", sampleCursor(513, 4), "Invalid local cursor"},
      {"short pixels", with([](CursorImage& i) { i.pixels.pop_back(); }), "Invalid local cursor"},
      {"hot spot at the width", with([](CursorImage& i) { i.hotspotX = 16; }),
       "Invalid local cursor"},
      {"negative hot spot", with([](CursorImage& i) { i.hotspotY = -1; }), "Invalid local cursor"},
      {"incompressible 512 x 512", noise, "Cursor PNG too large"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(errorOf([&] { encodeCursorPng(c.image); }), c.error);
  }
}

TEST(CursorPng, DecoderRefusesAPngThatContradictsItsPacket) {
  const CursorImage image = sampleCursor(33, 32);
  wire::CursorShapePacket shape = encodeCursorPng(image);
  // The PNG is 33 wide. A packet claiming 32 must be refused even though its logical width agrees
  // with its image width.
  shape.imageWidth = 32;  // the packet says 32 x 32
  shape.widthMilli = 32000;
  EXPECT_EQ(errorOf([&] { decodeCursorShape(shape); }), "Cursor PNG dimensions mismatch");

  wire::CursorShapePacket huge;
  // 2049 wide and matching the packet, so only the 2048 limit on PNG dimensions refuses it.
  huge.png = encodeBgraPng(2049, 1, std::vector<std::uint8_t>(2049 * 4, 0xFF));
  huge.imageWidth = 2049;
  huge.imageHeight = 1;
  huge.widthMilli = huge.heightMilli = 1000;
  EXPECT_EQ(errorOf([&] { decodeCursorShape(huge); }), "Cursor PNG dimensions mismatch");

  wire::CursorShapePacket broken = encodeCursorPng(sampleCursor(32, 32));
  // A truncated PNG must raise a conversion failure instead of yielding a partial image.
  broken.png.resize(broken.png.size() - 20);  // the image data cut short
  EXPECT_EQ(errorOf([&] { decodeCursorShape(broken); }), "Cursor PNG conversion failed");
  // Eight zero bytes are not a PNG signature at all.
  broken.png.assign(8, 0);
  EXPECT_EQ(errorOf([&] { decodeCursorShape(broken); }), "Cursor PNG conversion failed");
}

TEST(CursorPng, DecoderScalesToTheLogicalSizeAndKeepsTheHotSpotInside) {
  const wire::CursorShapePacket full = encodeCursorPng(sampleCursor(32, 32));
  struct Case {
    const char* name;
    std::uint32_t widthMilli, heightMilli;
    std::int32_t hotX, hotY;
    std::uint32_t width, height;
    std::int32_t expectX, expectY;
  };
  // Worked case "thousandths truncate": 16999 gives 16 wide and 8500 gives 8 high, while hot spot
  // 7999 gives 7 and 1 gives 0. In "below one pixel", 999 truncates to 0 and is raised to 1. In
  // "half size", hot spot 16 is clamped to 15.
  const Case cases[] = {
      {"half size, hot spot at the width", 16000, 16000, 16000, 16000, 16, 16, 15, 15},
      {"thousandths truncate", 16999, 8500, 7999, 1, 16, 8, 7, 0},
      {"below one pixel", 999, 1, 0, 0, 1, 1, 0, 0},
      {"enlarged, capped at 512", 512000, 40000, 0, 0, 512, 40, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    wire::CursorShapePacket shape = full;
    shape.widthMilli = c.widthMilli;
    shape.heightMilli = c.heightMilli;
    shape.hotSpotXMilli = c.hotX;
    shape.hotSpotYMilli = c.hotY;
    const CursorImage image = decodeCursorShape(shape);
    EXPECT_EQ(image.width, c.width);
    EXPECT_EQ(image.height, c.height);
    // Only size, byte count and hot spot are checked here; scaled pixel values are covered by the
    // AreaAverageScale table.
    EXPECT_EQ(image.pixels.size(), std::size_t{c.width} * c.height * 4);
    EXPECT_EQ(image.hotspotX, c.expectX);
    EXPECT_EQ(image.hotspotY, c.expectY);
  }
}

TEST(AreaAverageScale, AveragesCoveredAreasWeightedByAlpha) {
  using Pixels = std::vector<std::uint8_t>;
  struct Case {
    const char* name;
    Pixels source;
    std::uint32_t width, height, targetWidth, targetHeight;
    Pixels expected;
  };
  // Worked numbers. 2x2 black and white averages to 127.5, which rounds to 128. For 3x1 to 2x1, (0
  // + 90*0.5)/1.5 = 30 and (90*0.5 + 240)/1.5 = 190. 1x1 to 2x2 repeats the pixel, and alpha 40
  // survives because colour is divided back by alpha. At the same size, colour 1, 2, 3 under alpha
  // 0 survives only because no averaging happens.
  const Case cases[] = {
      // A transparent pixel lends no colour: the opaque red stays red at half alpha.
      {"2x1 to 1x1, one transparent",
       {0, 0, 255, 255, 255, 255, 255, 0},
       2,
       1,
       1,
       1,
       {0, 0, 255, 128}},
      {"2x2 to 1x1",
       {0, 0, 0, 255, 255, 255, 255, 255, 0, 0, 0, 255, 255, 255, 255, 255},
       2,
       2,
       1,
       1,
       {128, 128, 128, 255}},
      // 3 -> 2: the middle pixel is shared, a third to each side's two thirds.
      {"3x1 to 2x1",
       {0, 0, 0, 255, 90, 90, 90, 255, 240, 240, 240, 255},
       3,
       1,
       2,
       1,
       {30, 30, 30, 255, 190, 190, 190, 255}},
      {"1x1 to 2x2",
       {10, 20, 30, 40},
       1,
       1,
       2,
       2,
       {10, 20, 30, 40, 10, 20, 30, 40, 10, 20, 30, 40, 10, 20, 30, 40}},
      {"same size is a copy", {1, 2, 3, 0}, 1, 1, 1, 1, {1, 2, 3, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(scaleAreaAverage(c.source, c.width, c.height, c.targetWidth, c.targetHeight),
              c.expected);
  }
}

TEST(CursorCapture, PremultipliedArgbBecomesStraightBgra) {
  using Words = std::vector<std::uint32_t>;
  // A 1x1 transparent image with hot spot 0, 0: the expected result for a cursor with no visible
  // pixel.
  const CursorImage hidden{1, 1, {0, 0, 0, 0}, 0, 0};
  struct Case {
    const char* name;
    std::uint32_t width, height;
    std::int32_t hotX, hotY;
    Words argb;
    std::optional<CursorImage> expected;
  };
  const Case cases[] = {
      {"opaque and half", 2, 1, 1, 0, Words{0xFF102030, 0x80404000},
       CursorImage{2, 1, {0x30, 0x20, 0x10, 0xFF, 0x00, 0x80, 0x80, 0x80}, 1, 0}},
      {"colour above alpha saturates", 1, 1, 0, 0, Words{0x10FF0000},
       CursorImage{1, 1, {0, 0, 255, 0x10}, 0, 0}},
      {"hot spot clamped", 2, 2, 9, -3, Words(4, 0xFFFFFFFF),
       CursorImage{2, 2, std::vector<std::uint8_t>(16, 0xFF), 1, 0}},
      {"nothing visible is hidden", 3, 2, 2, 1, Words(6, 0x00FFFFFF), hidden},
      {"512 is allowed", 512, 1, 0, 0, Words(512, 0xFF000000),
       CursorImage{512, 1,
                   [] {
                     std::vector<std::uint8_t> p(512 * 4, 0);
                     for (std::size_t i = 3; i < p.size(); i += 4) p[i] = 0xFF;
                     return p;
                   }(),
                   0, 0}},
      {"513 is not sent", 513, 1, 0, 0, Words(513, 0xFF000000), std::nullopt},
      {"empty", 0, 0, 0, 0, Words{}, std::nullopt},
      {"pixel count mismatch", 2, 2, 0, 0, Words(3, 0xFF000000), std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(cursorFromPremultipliedArgb(c.width, c.height, c.hotX, c.hotY, c.argb), c.expected);
  }
}

}  // namespace
}  // namespace lumaro::remote
