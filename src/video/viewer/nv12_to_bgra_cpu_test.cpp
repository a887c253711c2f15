/*
 * Checks the CPU NV12-to-BGRA conversion against a scalar reference written here, on random
 * pictures of many sizes, strided planes with garbage between rows, every Y U V combination,
 * hand-worked samples and malformed images that must raise. Each test exercises the default entry
 * point and, through forEachKernel, each forced kernel the processor runs. randomNv12 builds
 * seeded tight pictures and paddedCopy rebuilds one with wider strides in its own buffer, which
 * the image's owner keeps alive.
 */
#include "video/viewer/nv12_to_bgra_cpu.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <random>
#include <span>
#include <stdexcept>
#include <string>

namespace lumaro::remote {
namespace {

using kernel_detail::Nv12Kernel;

// A kernel with the label that SCOPED_TRACE attaches to its failures.
struct KernelCase {
  const char* name;
  Nv12Kernel kernel;
};
constexpr KernelCase kKernels[] = {{"portable", Nv12Kernel::Portable},
                                   {"SSE2", Nv12Kernel::Sse2},
                                   {"AVX2", Nv12Kernel::Avx2},
                                   {"AVX-512 VBMI", Nv12Kernel::Avx512Vbmi}};

// Checks `check` with every kernel this processor runs; a kernel it cannot run
// is reported as skipped rather than passed silently.
template <class Check>
void forEachKernel(Check check) {
  // Unsupported kernels are only collected here, so every supported one is still checked before
  // the test is marked skipped.
  std::string skipped;
  for (const KernelCase& k : kKernels) {
    if (!kernel_detail::nv12KernelSupported(k.kernel)) {
      skipped += std::string(" ") + k.name;
      continue;
    }
    SCOPED_TRACE(k.name);
    check(k.kernel);
  }
  // GTEST_SKIP comes last, so it skips no check that could still run.
  if (!skipped.empty()) GTEST_SKIP() << "kernels this processor cannot run:" << skipped;
}

// The header's formula applied pixel by pixel, read through the strides. It serves as the expected
// output for every kernel.
PixelBytes referenceBgra(const Nv12Image& img) {
  const std::uint32_t w = img.width, h = img.height;
  PixelBytes out(std::size_t{w} * h * 4);
  const auto clamp = [](int v) { return static_cast<std::uint8_t>(std::clamp(v, 0, 255)); };
  for (std::uint32_t y = 0; y < h; ++y) {
    for (std::uint32_t x = 0; x < w; ++x) {
      const int Y = img.luma[std::size_t{y} * img.lumaStride + x];
      // Each 2x2 block shares one U V pair. For pixel (5, 3) this is chroma row 1, bytes 4 (U) and
      // 5 (V).
      const std::size_t c = std::size_t{y / 2} * img.chromaStride + (x / 2) * 2;
      const int U = img.chroma[c], V = img.chroma[c + 1];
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

// The bytes are fully random, so Y also falls outside 16..235 and the clamps are exercised. Each
// seed gives its own ptsNs.
Nv12Image randomNv12(std::uint32_t w, std::uint32_t h, std::uint32_t seed) {
  std::mt19937 rng(seed);
  std::vector<std::uint8_t> bytes(std::size_t{w} * h * 3 / 2);
  for (auto& b : bytes) b = static_cast<std::uint8_t>(rng());
  return Nv12Image::fromTightBytes(w, h, std::move(bytes), 1234567 + seed);
}

// The same picture as `tight` with each plane's rows `padding` bytes further
// apart, inside a buffer that also starts at an odd address; every byte
// outside the rows is garbage.
Nv12Image paddedCopy(const Nv12Image& tight, std::size_t padding, std::uint32_t seed) {
  const std::uint32_t w = tight.width, h = tight.height;
  const std::size_t stride = w + padding;
  const std::size_t lumaRows = stride * (h - 1) + w;
  const std::size_t chromaRows = stride * (h / 2 - 1) + w;
  std::mt19937 rng(seed);
  // Layout is one leading byte, then the luma rows, a padding-sized gap and the chroma rows. For
  // 2x2 with padding 1: stride 3, lumaRows 5, chromaRows 2, buffer 9 bytes.
  auto buffer = std::make_shared<std::vector<std::uint8_t>>(1 + lumaRows + padding + chromaRows);
  for (auto& b : *buffer) b = static_cast<std::uint8_t>(rng());
  std::uint8_t* luma = buffer->data() + 1;
  std::uint8_t* chroma = luma + lumaRows + padding;
  for (std::size_t y = 0; y < h; ++y) {
    std::copy_n(tight.luma.data() + y * w, w, luma + y * stride);
  }
  for (std::size_t y = 0; y < h / 2; ++y) {
    std::copy_n(tight.chroma.data() + y * w, w, chroma + y * stride);
  }
  // The copy keeps width, height, ptsNs and valid. The planes and owner are replaced by the new
  // buffer.
  Nv12Image img = tight;
  img.luma = {luma, lumaRows};
  img.lumaStride = stride;
  img.chroma = {chroma, chromaRows};
  img.chromaStride = stride;
  img.owner = buffer;
  return img;
}

TEST(Nv12ToBgraCpu, MatchesTheReferenceOnRandomImages) {
  // Widths such as 18, 34, 62, 94 and 1282 leave a remainder after 16- or 32-pixel steps, so each
  // SIMD kernel's tail path runs.
  const std::pair<std::uint32_t, std::uint32_t> sizes[] = {
      {2, 2},  {6, 2},  {8, 4},  {10, 6}, {16, 16}, {18, 2},    {32, 2},      {34, 4},
      {48, 2}, {62, 4}, {64, 2}, {94, 2}, {96, 6},  {1282, 10}, {1920, 1080}, {34, 98}};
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
    // A kept image of another size with stale bytes is resized and fully written.
    BgraImage kept{4, 2, PixelBytes(32, 0xAB), 99};
    nv12ToBgraCpu(img, kept);
    EXPECT_EQ(kept.width, w);
    EXPECT_EQ(kept.height, h);
    EXPECT_EQ(kept.ptsNs, img.ptsNs);
    EXPECT_TRUE(kept.pixels == expected);
  }
  // Resetting the seed gives the forced kernels the same pictures as the default pass.
  seed = 1;
  forEachKernel([&](Nv12Kernel kernel) {
    for (auto [w, h] : sizes) {
      SCOPED_TRACE(std::to_string(w) + "x" + std::to_string(h));
      const Nv12Image img = randomNv12(w, h, seed++);
      const BgraImage out = kernel_detail::nv12ToBgraCpuWith(kernel, img);
      EXPECT_EQ(out.ptsNs, img.ptsNs);
      EXPECT_TRUE(out.pixels == referenceBgra(img));
    }
  });
}

// A decoder's frame: rows further apart than the width, garbage between them.
// Every kernel reads only the rows, so the result equals the tight picture's.
TEST(Nv12ToBgraCpu, ConvertsStridedPlanesLikeTightOnes) {
  const struct {
    std::uint32_t w, h;
    std::size_t padding;
  } cases[] = {{2, 2, 1}, {18, 4, 14}, {64, 4, 64}, {66, 6, 7}, {1920, 1080, 128}, {1282, 10, 33}};
  std::uint32_t seed = 100;
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h) + "+" + std::to_string(c.padding));
    const Nv12Image tight = randomNv12(c.w, c.h, seed++);
    const Nv12Image padded = paddedCopy(tight, c.padding, seed++);
    ASSERT_TRUE(padded.wellFormed());
    const PixelBytes expected = nv12ToBgraCpu(tight).pixels;
    // The reference on the padded copy must match the tight result, which checks paddedCopy itself
    // before any kernel is trusted.
    EXPECT_TRUE(referenceBgra(padded) == expected);
    EXPECT_TRUE(nv12ToBgraCpu(padded).pixels == expected);
    BgraImage kept;
    nv12ToBgraCpu(padded, kept);
    EXPECT_TRUE(kept.pixels == expected);
    EXPECT_TRUE(padded.tightBytes() == tight.tightBytes());
    forEachKernel([&](Nv12Kernel kernel) {
      EXPECT_TRUE(kernel_detail::nv12ToBgraCpuWith(kernel, padded).pixels == expected);
      BgraImage stale{2, 2, PixelBytes(16, 0xAB), 1};
      kernel_detail::nv12ToBgraCpuWith(kernel, padded, stale);
      EXPECT_TRUE(stale.pixels == expected);
    });
  }
}

// Every (Y, U, V) triple once: 65,536 chroma pairs, each with 64 blocks of four
// luma values, so all 16,777,216 combinations pass through the fast path.
TEST(Nv12ToBgraCpu, MatchesTheReferenceForEveryYuvTriple) {
  const std::uint32_t w = 4096, h = 4096;
  std::vector<std::uint8_t> bytes(std::size_t{w} * h * 3 / 2);
  for (std::uint32_t by = 0; by < h / 2; ++by) {
    for (std::uint32_t bx = 0; bx < w / 2; ++bx) {
      // There are 2048 x 2048 blocks. block / 64 gives 65,536 chroma values and block % 64 gives
      // 64 luma groups. Block 130 gets U 2, V 0 and Y 8, 9, 10, 11.
      const std::uint32_t block = by * (w / 2) + bx;
      const std::uint32_t uv = block / 64, group = block % 64;
      // Chroma follows the w * h luma bytes: row by, with the pair at byte bx * 2.
      const std::size_t c = std::size_t{w} * h + std::size_t{by} * w + bx * 2;
      bytes[c] = static_cast<std::uint8_t>(uv & 0xFF);
      // The high byte of the chroma value becomes V and the low byte U, so every pair appears
      // once.
      bytes[c + 1] = static_cast<std::uint8_t>(uv >> 8);
      const std::size_t top = std::size_t{by} * 2 * w + bx * 2;
      bytes[top] = static_cast<std::uint8_t>(group * 4);
      bytes[top + 1] = static_cast<std::uint8_t>(group * 4 + 1);
      bytes[top + w] = static_cast<std::uint8_t>(group * 4 + 2);
      bytes[top + w + 1] = static_cast<std::uint8_t>(group * 4 + 3);
    }
  }
  const Nv12Image img = Nv12Image::fromTightBytes(w, h, std::move(bytes), 0);
  const PixelBytes expected = referenceBgra(img);
  EXPECT_TRUE(nv12ToBgraCpu(img).pixels == expected);
  // The portable kernel is the reference's own arithmetic; the SIMD ones are
  // what the proof is for.
  forEachKernel([&](Nv12Kernel kernel) {
    if (kernel == Nv12Kernel::Portable) return;
    EXPECT_TRUE(kernel_detail::nv12ToBgraCpuWith(kernel, img).pixels == expected);
  });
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
  // Worked third case: d = 298 * 65 = 19370. B = (19370 - 20558 + 128) >> 8 is negative, so it
  // clamps to 0. G = 6356 >> 8 = 24. R = 70906 >> 8 = 276, which clamps to 255.
  for (const Case& c : cases) {
    SCOPED_TRACE(int{c.y});
    const Nv12Image img = Nv12Image::fromTightBytes(2, 2, {c.y, c.y, c.y, c.y, c.u, c.v}, 5);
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
    const char* what;
    Nv12Image image;
  };
  // A 4x4 tight picture needs 24 bytes. With 23, fromTightBytes still gives luma 16 bytes but
  // chroma only 7, so wellFormed() fails.
  const auto tight = [](std::uint32_t w, std::uint32_t h, std::size_t bytes) {
    return Nv12Image::fromTightBytes(w, h, std::vector<std::uint8_t>(bytes), 0);
  };
  // A 4x4 view over a 64-byte buffer with rows 6 bytes apart, then one change.
  static const std::vector<std::uint8_t> buffer(64);
  // The unchanged view has luma 6 * 3 + 4 = 22 bytes and chroma 6 * 1 + 4 = 10 bytes at offset 32.
  // Each case alters one field.
  const auto strided = [](auto change) {
    Nv12Image img = Nv12Image::fromTightBytes(4, 4, std::vector<std::uint8_t>(24), 0);
    img.luma = std::span(buffer).first(6 * 3 + 4);
    img.lumaStride = 6;
    img.chroma = std::span(buffer).subspan(32, 6 + 4);
    img.chromaStride = 6;
    change(img);
    return img;
  };
  const Case cases[] = {
      {"zero width", tight(0, 2, 0)},
      {"zero height", tight(2, 0, 0)},
      {"odd width", tight(3, 2, 9)},
      {"odd height", tight(2, 3, 9)},
      {"a byte short", tight(4, 4, 23)},
      {"a byte over", tight(4, 4, 25)},
      {"luma stride below width", strided([](Nv12Image& i) { i.lumaStride = 3; })},
      {"chroma stride below width", strided([](Nv12Image& i) { i.chromaStride = 2; })},
      {"luma span a byte short", strided([](Nv12Image& i) { i.luma = i.luma.first(21); })},
      {"chroma span a byte short", strided([](Nv12Image& i) { i.chroma = i.chroma.first(9); })},
      {"luma span a byte over",
       strided([](Nv12Image& i) { i.luma = std::span(buffer).first(23); })},
      {"luma stride larger than its span", strided([](Nv12Image& i) { i.lumaStride = 7; })},
      {"empty planes", strided([](Nv12Image& i) {
         i.luma = {};
         i.chroma = {};
       })},
  };
  // The unaltered view must pass, so each case fails only because of its one change.
  ASSERT_TRUE(strided([](Nv12Image&) {}).wellFormed());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_FALSE(c.image.wellFormed());
    try {
      nv12ToBgraCpu(c.image);
      ADD_FAILURE() << "no error";
    } catch (const std::runtime_error& e) {
      EXPECT_STREQ(e.what(), "Invalid NV12 display image");
    }
    // A throw must leave a kept image untouched, with its size and stale bytes intact.
    BgraImage kept{2, 2, PixelBytes(16, 7), 3};
    EXPECT_THROW(nv12ToBgraCpu(c.image, kept), std::runtime_error);
    EXPECT_EQ(kept.width, 2u);
    EXPECT_TRUE(kept.pixels == PixelBytes(16, 7));
  }
}

}  // namespace
}  // namespace lumaro::remote
