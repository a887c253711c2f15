#include "video/host/scale_bilinear.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <stdexcept>
#include <string>

#include "video/host/scale_bilinear_rational.h"

namespace lumaro::remote {
namespace {

// The designed formula evaluated per output pixel and channel, as written.
DesktopImage referenceScale(const DesktopImage& in, VideoSize t) {
  DesktopImage out{t.width, t.height,
                   std::vector<std::uint8_t>(std::size_t{t.width} * t.height * 4)};
  const double sx = static_cast<double>(in.width) / t.width;
  const double sy = static_cast<double>(in.height) / t.height;
  const auto P = [&](std::uint32_t y, std::uint32_t x, int c) {
    return in.pixels[(std::size_t{y} * in.width + x) * 4 + c];
  };
  for (std::uint32_t y = 0; y < t.height; ++y) {
    double v = (y + 0.5) * sy - 0.5;
    v = std::clamp(v, 0.0, static_cast<double>(in.height - 1));
    const auto y0 = static_cast<std::uint32_t>(v);
    const std::uint32_t y1 = std::min(y0 + 1, in.height - 1);
    const double fy = v - y0;
    for (std::uint32_t x = 0; x < t.width; ++x) {
      double u = (x + 0.5) * sx - 0.5;
      u = std::clamp(u, 0.0, static_cast<double>(in.width - 1));
      const auto x0 = static_cast<std::uint32_t>(u);
      const std::uint32_t x1 = std::min(x0 + 1, in.width - 1);
      const double fx = u - x0;
      for (int c = 0; c < 4; ++c) {
        const double value = (1 - fy) * ((1 - fx) * P(y0, x0, c) + fx * P(y0, x1, c)) +
                             fy * ((1 - fx) * P(y1, x0, c) + fx * P(y1, x1, c));
        out.pixels[(std::size_t{y} * t.width + x) * 4 + c] =
            static_cast<std::uint8_t>(std::lround(value));
      }
    }
  }
  return out;
}

DesktopFrame frameOf(const DesktopImage& image) {
  return {image.width, image.height, std::size_t{image.width} * 4, image.pixels};
}

DesktopImage randomImage(std::uint32_t w, std::uint32_t h, std::uint32_t seed) {
  std::mt19937 rng(seed);
  DesktopImage img{w, h, std::vector<std::uint8_t>(std::size_t{w} * h * 4)};
  for (auto& b : img.pixels) b = static_cast<std::uint8_t>(rng());
  return img;
}

TEST(ScaleBilinear, MatchesTheDoubleFormulaOnRandomImages) {
  struct Case {
    std::uint32_t sw, sh, tw, th;
  } const cases[] = {
      {4, 4, 2, 2},
      {5, 3, 2, 2},
      {7, 9, 6, 8},
      {33, 17, 16, 10},
      {101, 57, 100, 56},
      {640, 480, 320, 240},
      {641, 479, 62, 478},
      {2560, 1440, 1920, 1080},
      {1921, 1081, 1366, 768},
      {3, 1000, 2, 998},
      {40, 40, 40, 2},
      {1000, 7, 2, 6},
      {960, 540, 480, 270},
      {1920, 1080, 1280, 720},
      {640, 400, 480, 300},
      {1366, 768, 1024, 576},
      {90, 90, 12, 10},
  };
  std::uint32_t seed = 11;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.sw) + "x" + std::to_string(c.sh) + " -> " + std::to_string(c.tw) +
                 "x" + std::to_string(c.th));
    const DesktopImage in = randomImage(c.sw, c.sh, seed++);
    const DesktopImage expected = referenceScale(in, {c.tw, c.th});
    const DesktopImage fast = scaleBilinear(in, {c.tw, c.th});
    EXPECT_EQ(fast.width, c.tw);
    EXPECT_EQ(fast.height, c.th);
    EXPECT_TRUE(fast.pixels == expected.pixels);
    EXPECT_TRUE(kernel_detail::scaleBilinearPortable(in, {c.tw, c.th}).pixels == expected.pixels);
    EXPECT_TRUE(kernel_detail::scaleBilinearDouble(in, {c.tw, c.th}).pixels == expected.pixels);
    DesktopImage kept{2, 2, std::vector<std::uint8_t>(16, 0xAB)};
    scaleBilinear(in, {c.tw, c.th}, kept);
    EXPECT_EQ(kept.width, c.tw);
    EXPECT_EQ(kept.height, c.th);
    EXPECT_TRUE(kept.pixels == expected.pixels);
  }
}

// Small pixel values put a large share of the exact bilinear values on .5 ties, where the double
// formula's own rounding decides; at 4:3 the weights near 1/6 are inexact in double and the integer
// route must defer to it, at 2:1 every weight is exactly 1/2 and ties round up.
TEST(ScaleBilinear, MatchesTheDoubleFormulaWhereTiesAbound) {
  struct Case {
    std::uint32_t sw, sh, tw, th;
  } const cases[] = {{2560, 1440, 1920, 1080},
                     {3840, 2160, 1920, 1080},
                     {1920, 1080, 1280, 720},
                     {640, 360, 480, 270}};
  std::uint32_t seed = 5;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.sw) + "x" + std::to_string(c.sh));
    std::mt19937 rng(seed++);
    DesktopImage in{c.sw, c.sh, std::vector<std::uint8_t>(std::size_t{c.sw} * c.sh * 4)};
    for (auto& b : in.pixels) b = static_cast<std::uint8_t>(rng() % 6);
    const DesktopImage expected = referenceScale(in, {c.tw, c.th});
    EXPECT_TRUE(scaleBilinear(in, {c.tw, c.th}).pixels == expected.pixels);
    // These ratios take the integer route: prove it on its own.
    std::vector<std::uint8_t> integer(expected.pixels.size());
    ASSERT_TRUE(scale_detail::scaleRational(frameOf(in), {c.tw, c.th},
                                            scale_detail::makeTaps(c.sw, c.tw),
                                            scale_detail::makeTaps(c.sh, c.th), integer.data()));
    EXPECT_TRUE(integer == expected.pixels);
  }
}

bool hasAvx512Kernel() {
  return __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
         __builtin_cpu_supports("avx512vl") && __builtin_cpu_supports("avx512vbmi") &&
         __builtin_cpu_supports("avx512vbmi2") && __builtin_cpu_supports("bmi2");
}

// Each kernel of the integer route on its own, against the double formula, on
// noise of small values (many ties) and full-range noise: widths that leave a
// tail after the last whole vector step, windows that end at the row's end, and
// ratios whose taps repeat every 1, 3 or more steps.
TEST(ScaleBilinear, EachIntegerKernelMatchesTheDoubleFormula) {
  struct Case {
    std::uint32_t sw, sh, tw, th;
  } const cases[] = {
      {2560, 1440, 1920, 1080},  // 4:3
      {3840, 2160, 1920, 1080},  // 2:1
      {1920, 1080, 1280, 720},   // 3:2
      {2552, 40, 1914, 30},      // 4:3, two pixels after the last step
      {44, 12, 33, 9},           // 4:3, one step and a tail
      {20, 8, 15, 6},            // 4:3, narrower than a step
      {150, 50, 100, 40},        // 3:2 across, 5:4 down
      {90, 60, 80, 40},          // 9:8 across, 3:2 down
      {1000, 30, 500, 15},       // 2:1, odd height
      {640, 480, 480, 360},      // 4:3
  };
  const scale_detail::RationalKernel kernels[] = {scale_detail::RationalKernel::Avx2,
                                                  scale_detail::RationalKernel::Avx512};
  std::uint32_t seed = 21;
  for (const Case& c : cases) {
    for (const int range : {6, 256}) {
      SCOPED_TRACE(std::to_string(c.sw) + "x" + std::to_string(c.sh) + " -> " +
                   std::to_string(c.tw) + "x" + std::to_string(c.th) + ", values below " +
                   std::to_string(range));
      std::mt19937 rng(seed++);
      DesktopImage in{c.sw, c.sh, std::vector<std::uint8_t>(std::size_t{c.sw} * c.sh * 4)};
      for (auto& b : in.pixels) b = static_cast<std::uint8_t>(rng() % range);
      const DesktopImage expected = referenceScale(in, {c.tw, c.th});
      for (const auto kernel : kernels) {
        SCOPED_TRACE(kernel == scale_detail::RationalKernel::Avx2 ? "AVX2" : "AVX-512");
        if (kernel == scale_detail::RationalKernel::Avx512 && !hasAvx512Kernel()) continue;
        std::vector<std::uint8_t> integer(expected.pixels.size());
        ASSERT_TRUE(scale_detail::scaleRational(
            frameOf(in), {c.tw, c.th}, scale_detail::makeTaps(c.sw, c.tw),
            scale_detail::makeTaps(c.sh, c.th), integer.data(), kernel));
        EXPECT_TRUE(integer == expected.pixels);
      }
    }
  }
}

// The streaming loop scales the capture's lent picture in place: rows a pitch
// apart with padding between them, which must never reach the output.
TEST(ScaleBilinear, ReadsALentFrameThroughItsPitchAndNeverItsPadding) {
  struct Case {
    std::uint32_t sw, sh, tw, th;
  } const cases[] = {{2560, 1440, 1920, 1080},  // periodic taps
                     {1920, 1080, 960, 540},    // 2:1
                     {1000, 700, 640, 360},     // the double kernels
                     {320, 200, 320, 200}};     // the same size: a tight copy
  std::uint32_t seed = 11;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.sw) + "x" + std::to_string(c.sh));
    const DesktopImage tight = randomImage(c.sw, c.sh, seed++);
    const std::size_t rowBytes = std::size_t{c.sw} * 4, pitch = rowBytes + 68;
    // The frame's span ends with its last row, as a capture's does.
    std::vector<std::uint8_t> padded(pitch * (c.sh - 1) + rowBytes, 0xA5);
    for (std::uint32_t y = 0; y < c.sh; ++y) {
      std::copy_n(tight.pixels.data() + rowBytes * y, rowBytes, padded.data() + pitch * y);
    }
    DesktopImage out;
    scaleBilinear(DesktopFrame{c.sw, c.sh, pitch, padded}, {c.tw, c.th}, out);
    EXPECT_EQ(out.width, c.tw);
    EXPECT_EQ(out.height, c.th);
    EXPECT_TRUE(out.pixels == scaleBilinear(tight, {c.tw, c.th}).pixels);
  }
  const std::vector<std::uint8_t> bytes(404 * 50);
  const std::string message = "Invalid desktop scaling dimensions/buffer";
  const struct {
    const char* what;
    DesktopFrame frame;
  } bad[] = {{"pitch below a row", {100, 50, 396, bytes}},
             {"last row cut short", {100, 50, 404, std::span(bytes).first(404 * 49 + 399)}}};
  for (const auto& b : bad) {
    SCOPED_TRACE(b.what);
    DesktopImage out;
    try {
      scaleBilinear(b.frame, {64, 36}, out);
      ADD_FAILURE() << "accepted";
    } catch (const std::runtime_error& e) {
      EXPECT_EQ(e.what(), message);
    }
  }
}

TEST(ScaleBilinear, ScalesAnImageIntoItself) {
  DesktopImage img = randomImage(64, 48, 8);
  const DesktopImage expected = referenceScale(img, {48, 36});
  scaleBilinear(img, {48, 36}, img);
  EXPECT_EQ(img.width, 48u);
  EXPECT_EQ(img.height, 36u);
  EXPECT_TRUE(img.pixels == expected.pixels);
}

// The integer route divides N + K / 2 (below 2^15) by K = Dx * Dy with a 16-bit
// multiply-high: proven for every even K it can meet and every such dividend.
TEST(ScaleBilinear, DividesExactlyForEveryDenominatorProduct) {
  for (std::uint32_t k = 2; k <= 128; k += 2) {
    SCOPED_TRACE(k);
    const scale_detail::Divider d = scale_detail::dividerFor(k);
    ASSERT_NE(d.magic, 0);
    for (std::uint32_t x = 0; x < 32768; ++x) {
      ASSERT_EQ((x * d.magic) >> 16 >> d.shift, x / k) << x;
    }
  }
}

// Smooth gradients put many values on exact .5 ties, where lround rounds away
// from zero; random noise rarely does.
TEST(ScaleBilinear, RoundsTiesLikeLround) {
  DesktopImage in{8, 8, std::vector<std::uint8_t>(8 * 8 * 4)};
  for (std::size_t i = 0; i < in.pixels.size(); ++i)
    in.pixels[i] = static_cast<std::uint8_t>(i % 7 * 37);
  for (VideoSize t : {VideoSize{4, 4}, VideoSize{6, 6}, VideoSize{2, 8}}) {
    EXPECT_TRUE(scaleBilinear(in, t).pixels == referenceScale(in, t).pixels);
  }
  // 4x4 -> 2x2 samples at 0.5 and 2.5: each output is the mean of a 2x2 neighbourhood.
  DesktopImage small{4, 4, std::vector<std::uint8_t>(64, 0)};
  small.pixels[0] = 1;  // B of pixels (0, 0) and (1, 0): mean 0.5 rounds up to 1
  small.pixels[4] = 1;
  small.pixels[16 + 2] = 10;  // R of pixel (0, 1): mean 2.5 rounds up to 3
  const DesktopImage out = scaleBilinear(small, {2, 2});
  EXPECT_EQ(out.pixels[0], 1);
  EXPECT_EQ(out.pixels[2], 3);
}

TEST(ScaleBilinear, ReturnsACopyAtTheSameSize) {
  const DesktopImage in = randomImage(6, 4, 3);
  const DesktopImage out = scaleBilinear(in, {6, 4});
  EXPECT_EQ(out.pixels, in.pixels);
}

TEST(ScaleBilinear, RejectsBadDimensionsAndBuffers) {
  struct Case {
    const char* name;
    std::uint32_t sw, sh;
    std::size_t bytes;
    VideoSize target;
    const char* message;
  } const cases[] = {
      {"target odd", 8, 8, 256, {3, 2}, kH264SizeMessage},
      {"target wider than source", 8, 8, 256, {10, 2}, "Invalid desktop scaling dimensions/buffer"},
      {"target taller than source",
       8,
       8,
       256,
       {2, 10},
       "Invalid desktop scaling dimensions/buffer"},
      {"buffer short", 8, 8, 255, {4, 4}, "Invalid desktop scaling dimensions/buffer"},
      {"buffer long", 8, 8, 257, {4, 4}, "Invalid desktop scaling dimensions/buffer"},
      {"source too small", 1, 8, 32, {2, 2}, "Invalid desktop scaling dimensions/buffer"},
      {"source too large",
       16385,
       2,
       16385 * 8,
       {2, 2},
       "Invalid desktop scaling dimensions/buffer"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const DesktopImage in{c.sw, c.sh, std::vector<std::uint8_t>(c.bytes)};
    try {
      scaleBilinear(in, c.target);
      ADD_FAILURE() << "no error";
    } catch (const std::runtime_error& e) {
      EXPECT_STREQ(e.what(), c.message);
    }
    DesktopImage kept{2, 2, std::vector<std::uint8_t>(16, 7)};
    EXPECT_THROW(scaleBilinear(in, c.target, kept), std::runtime_error);
    EXPECT_EQ(kept.width, 2u);
    EXPECT_EQ(kept.pixels, std::vector<std::uint8_t>(16, 7));
  }
}

}  // namespace
}  // namespace lumaro::remote
