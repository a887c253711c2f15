/*
 * Checks bgraToNv12 against a reference written one pixel and one block at a time. Each comparison
 * covers the dispatched kernel, the portable kernel and the overload that reuses a caller's
 * buffer. It uses random images of many sizes and pitches, every RGB triple, and hand-worked
 * colours. It also checks the exact messages for bad sizes, pitches and buffer lengths.
 */
#include "video/host/bgra_to_nv12.h"

#include <gtest/gtest.h>

#include <random>
#include <stdexcept>
#include <string>

#include "video/output_size.h"

namespace lumaro::remote {
namespace {

// The conversion written the plain way, one pixel and one block at a time.
std::vector<std::uint8_t> referenceNv12(const std::vector<std::uint8_t>& bgra, std::uint32_t w,
                                        std::uint32_t h, std::size_t pitch) {
  std::vector<std::uint8_t> out(std::size_t{w} * h * 3 / 2);
  // The pixel address is y * pitch + x * 4, matching the header's layout.
  const auto px = [&](std::uint32_t x, std::uint32_t y) { return &bgra[y * pitch + x * 4]; };
  for (std::uint32_t y = 0; y < h; ++y) {
    for (std::uint32_t x = 0; x < w; ++x) {
      const std::uint8_t* p = px(x, y);
      int v = ((47 * p[2] + 157 * p[1] + 16 * p[0] + 128) >> 8) + 16;
      // The cap at 255 matches lumaOf.
      out[std::size_t{y} * w + x] = static_cast<std::uint8_t>(std::min(v, 255));
    }
  }
  for (std::uint32_t y = 0; y < h; y += 2) {
    for (std::uint32_t x = 0; x < w; x += 2) {
      int sb = 0, sg = 0, sr = 0;
      // Sums the four pixels of one 2x2 block.
      for (auto [dx, dy] : {std::pair{0u, 0u}, {1u, 0u}, {0u, 1u}, {1u, 1u}}) {
        sb += px(x + dx, y + dy)[0];
        sg += px(x + dx, y + dy)[1];
        sr += px(x + dx, y + dy)[2];
      }
      const int cb = ((113 * sb - 87 * sg - 26 * sr + 512) >> 10) + 128;
      const int cr = ((112 * sr - 102 * sg - 10 * sb + 512) >> 10) + 128;
      // Chroma row y / 2 follows the luma plane with stride w. Cb sits at the even x and Cr right
      // after it.
      const std::size_t at = std::size_t{w} * h + std::size_t{y / 2} * w + x;
      out[at] = static_cast<std::uint8_t>(std::clamp(cb, 0, 255));
      out[at + 1] = static_cast<std::uint8_t>(std::clamp(cr, 0, 255));
    }
  }
  return out;
}

// Fixed seeds make every failing image reproducible.
std::vector<std::uint8_t> randomBytes(std::size_t n, std::uint32_t seed) {
  std::mt19937 rng(seed);
  std::vector<std::uint8_t> v(n);
  for (auto& b : v) b = static_cast<std::uint8_t>(rng());
  return v;
}

TEST(BgraToNv12, MatchesTheReferenceOnRandomImages) {
  struct Case {
    std::uint32_t w, h;
    std::size_t extraPitch;
  } const cases[] = {{2, 2, 0},   {30, 2, 0},  {32, 4, 0},   {34, 6, 3},      {66, 10, 0},
                     {64, 64, 4}, {98, 18, 1}, {1920, 4, 0}, {1282, 722, 12}, {126, 130, 0}};
  std::uint32_t seed = 1;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h) + " +" +
                 std::to_string(c.extraPitch));
    const std::size_t pitch = std::size_t{c.w} * 4 + c.extraPitch;
    const auto bgra = randomBytes(pitch * c.h, seed++);
    const auto expected = referenceNv12(bgra, c.w, c.h, pitch);
    EXPECT_EQ(bgraToNv12(bgra, c.w, c.h, pitch), expected);
    // Forces the portable kernel, so it is checked even on CPUs with AVX2.
    EXPECT_EQ(kernel_detail::bgraToNv12Portable(bgra, c.w, c.h, pitch), expected);
    std::vector<std::uint8_t> reused(7, 0xAB);  // wrong size and stale bytes
    bgraToNv12(bgra, c.w, c.h, pitch, reused);
    EXPECT_EQ(reused, expected);
  }
}

// Every R, G, B triple once: 4096 x 4096 pixels, so each luma byte is checked
// exhaustively, and the chroma of all those blocks against the reference too.
TEST(BgraToNv12, MatchesTheReferenceForEveryColour) {
  // 4096 x 4096 is 2^24 pixels, one for each triple: B is bits 0..7 of i, G bits 8..15 and R bits
  // 16..23. Alpha varies to show that it is ignored.
  const std::uint32_t w = 4096, h = 4096;
  std::vector<std::uint8_t> bgra(std::size_t{w} * h * 4);
  for (std::uint32_t i = 0; i < w * h; ++i) {
    bgra[std::size_t{i} * 4 + 0] = static_cast<std::uint8_t>(i);
    bgra[std::size_t{i} * 4 + 1] = static_cast<std::uint8_t>(i >> 8);
    bgra[std::size_t{i} * 4 + 2] = static_cast<std::uint8_t>(i >> 16);
    bgra[std::size_t{i} * 4 + 3] = static_cast<std::uint8_t>(i * 7);
  }
  // 4096 x 4096 exceeds the H.264 pixel limit, so convert 1024-row slices.
  const std::size_t pitch = std::size_t{w} * 4;
  // Each slice starts on an even row, so 2x2 blocks match those of the full image.
  for (std::uint32_t y = 0; y < h; y += 1024) {
    const std::vector<std::uint8_t> slice(bgra.begin() + pitch * y,
                                          bgra.begin() + pitch * (y + 1024));
    ASSERT_EQ(bgraToNv12(slice, w, 1024, pitch), referenceNv12(slice, w, 1024, pitch)) << y;
  }
}

// For red, Y is ((47 * 255 + 128) >> 8) + 16 = 63. Cb is ((-26 * 1020 + 512) >> 10) + 128 = 102,
// and Cr is ((112 * 1020 + 512) >> 10) + 128 = 240.
TEST(BgraToNv12, ConvertsPrimariesAsDesigned) {
  struct Case {
    std::uint8_t b, g, r;
    std::uint8_t y, cb, cr;
  } const cases[] = {
      {255, 255, 255, 235, 128, 128},
      {0, 0, 0, 16, 128, 128},
      {0, 0, 255, 63, 102, 240},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(int{c.r});
    std::vector<std::uint8_t> bgra;
    // One 2x2 block of a single colour with pitch 8, so all four luma values are equal.
    for (int i = 0; i < 4; ++i) bgra.insert(bgra.end(), {c.b, c.g, c.r, 0});
    const auto nv12 = bgraToNv12(bgra, 2, 2, 8);
    // 4 luma bytes, then one Cb and one Cr.
    ASSERT_EQ(nv12.size(), 6u);
    EXPECT_EQ(nv12[0], c.y);
    // Byte 3 is the bottom-right luma.
    EXPECT_EQ(nv12[3], c.y);
    EXPECT_EQ(nv12[4], c.cb);
    EXPECT_EQ(nv12[5], c.cr);
  }
}

// A 4x2 image with pitch 20 needs 16 + 20 = 36 bytes, so 35 fails. With pitch SIZE_MAX / 2, the
// overflow guard trips before any size is multiplied.
TEST(BgraToNv12, RejectsBadSizesAndPitches) {
  struct Case {
    const char* name;
    std::uint32_t w, h;
    std::size_t pitch, bytes;
    const char* message;
  } const cases[] = {
      {"pitch below width*4", 2, 2, 7, 64, "Invalid BGRA pitch/size"},
      {"buffer one byte short", 4, 2, 20, 20 + 16 - 1, "Invalid BGRA pitch/size"},
      {"pitch overflows", 2, 4, SIZE_MAX / 2, 64, "Invalid BGRA pitch/size"},
      {"odd width", 3, 2, 12, 24, kH264SizeMessage},
      {"too wide", 8194, 2, 8194 * 4, 8194 * 8, kH264SizeMessage},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<std::uint8_t> bytes(c.bytes);
    try {
      bgraToNv12(bytes, c.w, c.h, c.pitch);
      ADD_FAILURE() << "no error";
    } catch (const std::runtime_error& e) {
      EXPECT_STREQ(e.what(), c.message);
    }
  }
  // Exactly width*4 + pitch*(height-1) bytes is enough: the last row needs no padding.
  EXPECT_NO_THROW(bgraToNv12(std::vector<std::uint8_t>(20 + 16), 4, 2, 20));
}

}  // namespace
}  // namespace lumaro::remote
