#include "video/viewer/nv12_to_bgra_cpu.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <stdexcept>
#include <string>

namespace lumaro::remote {
namespace {

PixelBytes referenceBgra(const Nv12Image& img) {
  const std::uint32_t w = img.width, h = img.height;
  PixelBytes out(std::size_t{w} * h * 4);
  const auto clamp = [](int v) { return static_cast<std::uint8_t>(std::clamp(v, 0, 255)); };
  for (std::uint32_t y = 0; y < h; ++y) {
    for (std::uint32_t x = 0; x < w; ++x) {
      const int Y = img.bytes[std::size_t{y} * w + x];
      const std::size_t c = std::size_t{w} * h + std::size_t{y / 2} * w + (x / 2) * 2;
      const int U = img.bytes[c], V = img.bytes[c + 1];
      const int d = 298 * (Y - 16);
      std::uint8_t* p = &out[(std::size_t{y} * w + x) * 4];
      p[0] = clamp((d + 541 * (U - 128) + 128) >> 8);
      p[1] = clamp((d - 136 * (V - 128) - 55 * (U - 128) + 128) >> 8);
      p[2] = clamp((d + 459 * (V - 128) + 128) >> 8);
      p[3] = 255;
    }
  }
  return out;
}

Nv12Image randomNv12(std::uint32_t w, std::uint32_t h, std::uint32_t seed) {
  std::mt19937 rng(seed);
  Nv12Image img{w, h, std::vector<std::uint8_t>(std::size_t{w} * h * 3 / 2), 1234567 + seed, true};
  for (auto& b : img.bytes) b = static_cast<std::uint8_t>(rng());
  return img;
}

TEST(Nv12ToBgraCpu, MatchesTheReferenceOnRandomImages) {
  const std::pair<std::uint32_t, std::uint32_t> sizes[] = {
      {2, 2}, {6, 2}, {8, 4}, {10, 6}, {16, 16}, {18, 2}, {1282, 10}, {1920, 1080}, {34, 98}};
  std::uint32_t seed = 1;
  for (auto [w, h] : sizes) {
    SCOPED_TRACE(std::to_string(w) + "x" + std::to_string(h));
    const Nv12Image img = randomNv12(w, h, seed++);
    const auto expected = referenceBgra(img);
    const BgraImage fast = nv12ToBgraCpu(img);
    EXPECT_EQ(fast.width, w);
    EXPECT_EQ(fast.height, h);
    EXPECT_EQ(fast.ptsNs, img.ptsNs);
    EXPECT_TRUE(fast.pixels == expected);
    EXPECT_TRUE(kernel_detail::nv12ToBgraCpuPortable(img).pixels == expected);
    EXPECT_TRUE(kernel_detail::nv12ToBgraCpuSse2(img).pixels == expected);
    // A kept image of another size with stale bytes is resized and fully written.
    BgraImage kept{4, 2, PixelBytes(32, 0xAB), 99};
    nv12ToBgraCpu(img, kept);
    EXPECT_EQ(kept.width, w);
    EXPECT_EQ(kept.height, h);
    EXPECT_EQ(kept.ptsNs, img.ptsNs);
    EXPECT_TRUE(kept.pixels == expected);
  }
}

// Every (Y, U, V) triple once: 65,536 chroma pairs, each with 64 blocks of four
// luma values, so all 16,777,216 combinations pass through the fast path.
TEST(Nv12ToBgraCpu, MatchesTheReferenceForEveryYuvTriple) {
  const std::uint32_t w = 4096, h = 4096;
  Nv12Image img{w, h, std::vector<std::uint8_t>(std::size_t{w} * h * 3 / 2), 0, true};
  for (std::uint32_t by = 0; by < h / 2; ++by) {
    for (std::uint32_t bx = 0; bx < w / 2; ++bx) {
      const std::uint32_t block = by * (w / 2) + bx;
      const std::uint32_t uv = block / 64, group = block % 64;
      const std::size_t c = std::size_t{w} * h + std::size_t{by} * w + bx * 2;
      img.bytes[c] = static_cast<std::uint8_t>(uv & 0xFF);
      img.bytes[c + 1] = static_cast<std::uint8_t>(uv >> 8);
      const std::size_t top = std::size_t{by} * 2 * w + bx * 2;
      img.bytes[top] = static_cast<std::uint8_t>(group * 4);
      img.bytes[top + 1] = static_cast<std::uint8_t>(group * 4 + 1);
      img.bytes[top + w] = static_cast<std::uint8_t>(group * 4 + 2);
      img.bytes[top + w + 1] = static_cast<std::uint8_t>(group * 4 + 3);
    }
  }
  const PixelBytes expected = referenceBgra(img);
  EXPECT_TRUE(nv12ToBgraCpu(img).pixels == expected);
  EXPECT_TRUE(kernel_detail::nv12ToBgraCpuSse2(img).pixels == expected);
}

TEST(Nv12ToBgraCpu, ConvertsDesignedSamples) {
  struct Case {
    std::uint8_t y, u, v;
    std::uint8_t b, g, r;
  } const cases[] = {
      {16, 128, 128, 0, 0, 0},
      {235, 128, 128, 255, 255, 255},
      {81, 90, 240, 0, 24, 255},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(int{c.y});
    const Nv12Image img{2, 2, {c.y, c.y, c.y, c.y, c.u, c.v}, 5, true};
    const BgraImage out = nv12ToBgraCpu(img);
    for (int i = 0; i < 4; ++i) {
      EXPECT_EQ(out.pixels[i * 4 + 0], c.b);
      EXPECT_EQ(out.pixels[i * 4 + 1], c.g);
      EXPECT_EQ(out.pixels[i * 4 + 2], c.r);
      EXPECT_EQ(out.pixels[i * 4 + 3], 255);
    }
  }
}

TEST(Nv12ToBgraCpu, RejectsInvalidImages) {
  struct Case {
    std::uint32_t w, h;
    std::size_t bytes;
  } const cases[] = {{0, 2, 0}, {2, 0, 0}, {3, 2, 9}, {2, 3, 9}, {4, 4, 23}, {4, 4, 25}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h) + "/" + std::to_string(c.bytes));
    const Nv12Image img{c.w, c.h, std::vector<std::uint8_t>(c.bytes), 0, true};
    try {
      nv12ToBgraCpu(img);
      ADD_FAILURE() << "no error";
    } catch (const std::runtime_error& e) {
      EXPECT_STREQ(e.what(), "Invalid NV12 display image");
    }
    BgraImage kept{2, 2, PixelBytes(16, 7), 3};
    EXPECT_THROW(nv12ToBgraCpu(img, kept), std::runtime_error);
    EXPECT_EQ(kept.width, 2u);
    EXPECT_TRUE(kept.pixels == PixelBytes(16, 7));
  }
}

}  // namespace
}  // namespace lumaro::remote
