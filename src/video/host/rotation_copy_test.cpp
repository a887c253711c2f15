/*
 * Checks copyRotatedDesktop against the index table in its header. Surfaces carry each pixel's
 * coordinates in its bytes and fill row padding with 0xEE, so a misplaced pixel shows as a wrong
 * coordinate and a padding byte copied by mistake shows as a wrong R or A. The geometry cases
 * check each error message and the exact byte-count boundary.
 */
#include "video/host/rotation_copy.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

namespace lumaro::remote {
namespace {

// Pixel (y, x) of the surface carries its coordinates: B = x, G = y, R = 7, A = 9.
std::vector<std::uint8_t> coordinateSurface(std::uint32_t w, std::uint32_t h, std::size_t pitch) {
  // Every byte starts as 0xEE, and only the width * 4 pixel bytes of each row are overwritten, so
  // the pitch padding stays 0xEE.
  std::vector<std::uint8_t> s(pitch * h, 0xEE);
  for (std::uint32_t y = 0; y < h; ++y) {
    for (std::uint32_t x = 0; x < w; ++x) {
      std::uint8_t* p = &s[y * pitch + x * 4];
      p[0] = static_cast<std::uint8_t>(x);
      p[1] = static_cast<std::uint8_t>(y);
      p[2] = 7;
      p[3] = 9;
    }
  }
  return s;
}

TEST(CopyRotatedDesktop, PlacesEverySourcePixelAsDesigned) {
  struct Case {
    std::uint32_t w, h, rotation;
    std::size_t extraPitch;
  } const cases[] = {{5, 3, 0, 0}, {5, 3, 0, 12}, {5, 3, 1, 4},  {5, 3, 2, 0},
                     {5, 3, 3, 8}, {2, 2, 1, 0},  {7, 11, 3, 0}, {16, 9, 2, 4}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h) + " r" +
                 std::to_string(c.rotation));
    // An extra pitch puts padding between rows: 5 x 3 with extraPitch 12 has pitch 32, and bytes
    // 20..31 of each row must never reach the output.
    const std::size_t pitch = c.w * 4 + c.extraPitch;
    const auto surface = coordinateSurface(c.w, c.h, pitch);
    const DesktopImage out = copyRotatedDesktop(surface, c.w, c.h, pitch, c.rotation);
    const bool turned = c.rotation % 2 == 1;
    ASSERT_EQ(out.width, turned ? c.h : c.w);
    ASSERT_EQ(out.height, turned ? c.w : c.h);
    ASSERT_EQ(out.pixels.size(), std::size_t{c.w} * c.h * 4);
    for (std::uint32_t i = 0; i < out.height; ++i) {
      for (std::uint32_t j = 0; j < out.width; ++j) {
        // For rotation 1 on 5 x 3, output (0, 0) comes from source (2, 0), the bottom-left pixel.
        std::uint32_t sy = i, sx = j;
        if (c.rotation == 1) sy = c.h - 1 - j, sx = i;
        if (c.rotation == 2) sy = c.h - 1 - i, sx = c.w - 1 - j;
        if (c.rotation == 3) sy = j, sx = c.w - 1 - i;
        // The output is tight: its rows are out.width * 4 bytes apart.
        const std::uint8_t* p = &out.pixels[(std::size_t{i} * out.width + j) * 4];
        ASSERT_EQ(p[0], sx) << i << "," << j;
        ASSERT_EQ(p[1], sy) << i << "," << j;
        ASSERT_EQ(p[2], 7);
        ASSERT_EQ(p[3], 9);
      }
    }
  }
}

// A portrait desktop of 1080 x 1920 duplicated at 90 degrees: the texture is
// 1920 x 1080 and the image's first row is the texture's first column, bottom-up.
TEST(CopyRotatedDesktop, PortraitFirstRowIsFirstColumnReadBottomUp) {
  const std::uint32_t w = 1920, h = 1080;
  std::vector<std::uint8_t> s(std::size_t{w} * h * 4);
  for (std::uint32_t y = 0; y < h; ++y) {
    // Only each row's first pixel is set, holding y as 16 bits across B and G, because 1080 rows
    // do not fit in one byte.
    s[std::size_t{y} * w * 4 + 0] = static_cast<std::uint8_t>(y);
    s[std::size_t{y} * w * 4 + 1] = static_cast<std::uint8_t>(y >> 8);
  }
  const DesktopImage out = copyRotatedDesktop(s, w, h, std::size_t{w} * 4, 1);
  ASSERT_EQ(out.width, 1080u);
  ASSERT_EQ(out.height, 1920u);
  for (std::uint32_t j = 0; j < out.width; ++j) {
    // At 90 degrees, output (0, j) is source (height - 1 - j, 0): j = 0 reads row 1079.
    const std::uint32_t y = h - 1 - j;
    ASSERT_EQ(out.pixels[j * 4 + 0], static_cast<std::uint8_t>(y));
    ASSERT_EQ(out.pixels[j * 4 + 1], static_cast<std::uint8_t>(y >> 8));
  }
}

TEST(CopyRotatedDesktop, RejectsBadGeometry) {
  struct Case {
    const char* name;
    std::uint32_t w, h, rotation;
    std::size_t pitch, bytes;
    const char* message;
  } const cases[] = {
      {"pitch below width*4", 4, 2, 0, 15, 64, "Invalid desktop rotation/pitch"},
      {"rotation 4", 4, 2, 4, 16, 32, "Invalid desktop rotation/pitch"},
      {"one byte short", 4, 2, 1, 20, 20 + 16 - 1, "Invalid desktop rotation/pitch"},
      {"pitch overflows", 4, 3, 0, SIZE_MAX / 2, 64, "Invalid desktop rotation/pitch"},
      {"width 1", 1, 2, 0, 4, 8, "Desktop exceeds capture memory limit"},
      {"width 16385", 16385, 2, 0, 16385 * 4, 16385 * 8, "Desktop exceeds capture memory limit"},
      {"over 64 Mi pixels", 16384, 4097, 0, 0, 0, "Desktop exceeds capture memory limit"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // "one byte short" needs 16 + 20 * 1 = 36 bytes and has 35. For 16384 x 4097 = 67,125,248
    // pixels the limit check runs first, so its zero pitch and empty buffer are never examined.
    const std::vector<std::uint8_t> bytes(c.bytes);
    try {
      copyRotatedDesktop(bytes, c.w, c.h, c.pitch, c.rotation);
      ADD_FAILURE() << "no error";
    } catch (const std::runtime_error& e) {
      EXPECT_STREQ(e.what(), c.message);
    }
  }
  // Exactly 36 bytes, the minimum for a 4 x 2 surface of pitch 20, is accepted.
  EXPECT_NO_THROW(copyRotatedDesktop(std::vector<std::uint8_t>(20 + 16), 4, 2, 20, 3));
}

}  // namespace
}  // namespace lumaro::remote
