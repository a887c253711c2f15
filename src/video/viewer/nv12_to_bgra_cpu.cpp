#include "video/viewer/nv12_to_bgra_cpu.h"

#include <immintrin.h>

#include <cstring>
#include <stdexcept>

namespace lumaro::remote {

namespace {

using RowKernel = void (*)(const std::uint8_t* luma, const std::uint8_t* chroma, std::uint8_t* out,
                           std::uint32_t firstX, std::uint32_t width);
// Both rows of one chroma row: the chroma terms are formed once for the pair.
using RowPairKernel = void (*)(const std::uint8_t* lumaTop, const std::uint8_t* lumaBottom,
                               const std::uint8_t* chroma, std::uint8_t* outTop,
                               std::uint8_t* outBottom, std::uint32_t width);

inline std::uint8_t clampByte(int v) {
  return static_cast<std::uint8_t>(v < 0 ? 0 : (v > 255 ? 255 : v));
}

// Columns firstX..width-1 (firstX even) of one row.
void rowPortable(const std::uint8_t* luma, const std::uint8_t* chroma, std::uint8_t* out,
                 std::uint32_t firstX, std::uint32_t width) {
  for (std::uint32_t x = firstX; x < width; ++x) {
    const int d = 298 * (luma[x] - 16);
    const int u = chroma[x & ~1u] - 128;
    const int v = chroma[(x & ~1u) + 1] - 128;
    std::uint8_t* p = out + std::size_t{x} * 4;
    // >> on a negative int is an arithmetic shift in C++20.
    p[0] = clampByte((d + 541 * u + 128) >> 8);
    p[1] = clampByte((d - 136 * v - 55 * u + 128) >> 8);
    p[2] = clampByte((d + 459 * v + 128) >> 8);
    p[3] = 255;
  }
}

// Sixteen pixels of two rows per step in 16-bit lanes. With c the chroma part of
// a channel including the constants (c = 541 (U - 128) - 4640 for B, and so on),
// the numerator is 298 (Y - 16) + chroma + 128 = 256 Y + 42 Y + c. Splitting
// c = 256 q + s with 0 <= s < 256 (q = c >> 8, an arithmetic shift) gives exactly
//   (256 Y + 42 Y + c) >> 8 = Y + q + ((42 Y + s) >> 8),
// where 42 Y + s <= 10965 and Y + q stay well inside int16. q and s are formed
// once per 2x2 block in 32-bit lanes and serve both rows; the unsigned packs
// clamp to 0..255 as the formula demands.
constexpr int kChromaBias = -298 * 16 + 128;
constexpr int kWeightB = 541;  // U
constexpr int kWeightG = static_cast<int>((static_cast<unsigned>(-136) << 16) |
                                          (static_cast<unsigned>(-55) & 0xFFFFu));  // U, V
constexpr int kWeightR = 459 << 16;                                                 // V
constexpr int kOffsetB = kChromaBias - 541 * 128;
constexpr int kOffsetG = kChromaBias + 55 * 128 + 136 * 128;
constexpr int kOffsetR = kChromaBias - 459 * 128;

struct ChromaSplit16 {
  __m256i q;
  __m256i s;
};

// q and s of one channel for 8 blocks, each duplicated into its two pixels' words.
__attribute__((target("avx2"))) inline ChromaSplit16 splitChroma(__m256i uvWords, int weights,
                                                                 int offset) {
  const __m256i c = _mm256_add_epi32(_mm256_madd_epi16(uvWords, _mm256_set1_epi32(weights)),
                                     _mm256_set1_epi32(offset));
  const __m256i lowWordTwice = _mm256_setr_epi8(0, 1, 0, 1, 4, 5, 4, 5, 8, 9, 8, 9, 12, 13, 12, 13,
                                                0, 1, 0, 1, 4, 5, 4, 5, 8, 9, 8, 9, 12, 13, 12, 13);
  return {_mm256_shuffle_epi8(_mm256_srai_epi32(c, 8), lowWordTwice),
          _mm256_shuffle_epi8(_mm256_and_si256(c, _mm256_set1_epi32(255)), lowWordTwice)};
}

__attribute__((target("avx2"))) inline __m256i channel16(__m256i y, __m256i y42,
                                                         const ChromaSplit16& c) {
  return _mm256_add_epi16(_mm256_add_epi16(y, c.q),
                          _mm256_srli_epi16(_mm256_add_epi16(y42, c.s), 8));
}

__attribute__((target("avx2"))) inline void storeRow16(const std::uint8_t* luma, std::uint8_t* out,
                                                       const ChromaSplit16& b,
                                                       const ChromaSplit16& g,
                                                       const ChromaSplit16& r) {
  const __m256i y = _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(luma)));
  const __m256i y42 = _mm256_mullo_epi16(y, _mm256_set1_epi16(42));
  // Per 128-bit half (pixels 0-7, then 8-15): B0-7 R0-7 and G0-7 A0-7 bytes.
  const __m256i br = _mm256_packus_epi16(channel16(y, y42, b), channel16(y, y42, r));
  const __m256i ga = _mm256_packus_epi16(channel16(y, y42, g), _mm256_set1_epi16(255));
  const __m256i bg = _mm256_unpacklo_epi8(br, ga);
  const __m256i ra = _mm256_unpackhi_epi8(br, ga);
  const __m256i first = _mm256_unpacklo_epi16(bg, ra);   // pixels 0-3 | 8-11
  const __m256i second = _mm256_unpackhi_epi16(bg, ra);  // pixels 4-7 | 12-15
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(out),
                      _mm256_permute2x128_si256(first, second, 0x20));
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + 32),
                      _mm256_permute2x128_si256(first, second, 0x31));
}

__attribute__((target("avx2"))) void rowPairAvx2(const std::uint8_t* lumaTop,
                                                 const std::uint8_t* lumaBottom,
                                                 const std::uint8_t* chroma, std::uint8_t* outTop,
                                                 std::uint8_t* outBottom, std::uint32_t width) {
  std::uint32_t x = 0;
  for (; x + 16 <= width; x += 16) {
    const __m256i uv =
        _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(chroma + x)));
    const ChromaSplit16 b = splitChroma(uv, kWeightB, kOffsetB);
    const ChromaSplit16 g = splitChroma(uv, kWeightG, kOffsetG);
    const ChromaSplit16 r = splitChroma(uv, kWeightR, kOffsetR);
    storeRow16(lumaTop + x, outTop + std::size_t{x} * 4, b, g, r);
    storeRow16(lumaBottom + x, outBottom + std::size_t{x} * 4, b, g, r);
  }
  // The compiler turns the tail calls below into jumps without clearing the
  // upper halves of the YMM registers; left dirty, they slow every later SSE
  // instruction on this thread (decoder, copies) by a state transition.
  _mm256_zeroupper();
  rowPortable(lumaTop, chroma, outTop, x, width);
  rowPortable(lumaBottom, chroma, outBottom, x, width);
}

// The same arithmetic four pixels per step with SSE2 only, which every x86-64
// has: the path for processors without AVX2. Without a byte shuffle the planar
// B G R A bytes are interleaved by two rounds of unpacking.
void rowSse2(const std::uint8_t* luma, const std::uint8_t* chroma, std::uint8_t* out,
             std::uint32_t firstX, std::uint32_t width) {
  const __m128i zero = _mm_setzero_si128();
  const __m128i wY = _mm_set1_epi32(298);
  const __m128i wB = _mm_set1_epi32(kWeightB);
  const __m128i wG = _mm_set1_epi32(kWeightG);
  const __m128i wR = _mm_set1_epi32(kWeightR);
  const __m128i cB = _mm_set1_epi32(kOffsetB);
  const __m128i cG = _mm_set1_epi32(kOffsetG);
  const __m128i cR = _mm_set1_epi32(kOffsetR);
  const __m128i alpha = _mm_set1_epi32(255);
  std::uint32_t x = firstX;
  for (; x + 4 <= width; x += 4) {
    std::int32_t lumaBytes = 0;
    std::int32_t chromaBytes = 0;
    std::memcpy(&lumaBytes, luma + x, 4);
    std::memcpy(&chromaBytes, chroma + x, 4);
    const __m128i y =
        _mm_unpacklo_epi16(_mm_unpacklo_epi8(_mm_cvtsi32_si128(lumaBytes), zero), zero);
    // Two U V pairs as 16-bit words, one dword per block, duplicated per pixel.
    const __m128i uv = _mm_shuffle_epi32(_mm_unpacklo_epi8(_mm_cvtsi32_si128(chromaBytes), zero),
                                         _MM_SHUFFLE(1, 1, 0, 0));
    const __m128i d = _mm_madd_epi16(y, wY);
    const __m128i b =
        _mm_srai_epi32(_mm_add_epi32(_mm_add_epi32(d, cB), _mm_madd_epi16(uv, wB)), 8);
    const __m128i g =
        _mm_srai_epi32(_mm_add_epi32(_mm_add_epi32(d, cG), _mm_madd_epi16(uv, wG)), 8);
    const __m128i r =
        _mm_srai_epi32(_mm_add_epi32(_mm_add_epi32(d, cR), _mm_madd_epi16(uv, wR)), 8);
    // B0-3 G0-3 R0-3 A0-3 bytes, saturated to 0..255.
    const __m128i planar = _mm_packus_epi16(_mm_packs_epi32(b, g), _mm_packs_epi32(r, alpha));
    const __m128i bg = _mm_unpacklo_epi8(planar, _mm_srli_si128(planar, 4));
    const __m128i ra = _mm_unpacklo_epi8(_mm_srli_si128(planar, 8), _mm_srli_si128(planar, 12));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + std::size_t{x} * 4),
                     _mm_unpacklo_epi16(bg, ra));
  }
  rowPortable(luma, chroma, out, x, width);
}

template <RowKernel row>
void rowPair(const std::uint8_t* lumaTop, const std::uint8_t* lumaBottom,
             const std::uint8_t* chroma, std::uint8_t* outTop, std::uint8_t* outBottom,
             std::uint32_t width) {
  row(lumaTop, chroma, outTop, 0, width);
  row(lumaBottom, chroma, outBottom, 0, width);
}

RowPairKernel selectKernel() {
  return __builtin_cpu_supports("avx2") ? rowPairAvx2 : rowPair<rowSse2>;
}

RowPairKernel bestKernel() {
  static const RowPairKernel kernel = selectKernel();
  return kernel;
}

void convert(const Nv12Image& image, RowPairKernel kernel, BgraImage& out) {
  const std::uint32_t w = image.width, h = image.height;
  if (w == 0 || h == 0 || (w & 1) != 0 || (h & 1) != 0 ||
      image.bytes.size() != std::size_t{w} * h * 3 / 2) {
    throw std::runtime_error("Invalid NV12 display image");
  }
  out.width = w;
  out.height = h;
  out.ptsNs = image.ptsNs;
  out.pixels.resize(std::size_t{w} * h * 4);
  const std::uint8_t* luma = image.bytes.data();
  const std::uint8_t* chroma = luma + std::size_t{w} * h;
  std::uint8_t* pixels = out.pixels.data();
  for (std::uint32_t y = 0; y < h; y += 2) {
    const std::size_t top = std::size_t{w} * y;
    kernel(luma + top, luma + top + w, chroma + std::size_t{w} * (y / 2), pixels + top * 4,
           pixels + (top + w) * 4, w);
  }
}

BgraImage convert(const Nv12Image& image, RowPairKernel kernel) {
  BgraImage out;
  convert(image, kernel, out);
  return out;
}

}  // namespace

BgraImage nv12ToBgraCpu(const Nv12Image& image) { return convert(image, bestKernel()); }

void nv12ToBgraCpu(const Nv12Image& image, BgraImage& out) { convert(image, bestKernel(), out); }

namespace kernel_detail {
BgraImage nv12ToBgraCpuPortable(const Nv12Image& image) {
  return convert(image, rowPair<rowPortable>);
}
BgraImage nv12ToBgraCpuSse2(const Nv12Image& image) { return convert(image, rowPair<rowSse2>); }
}  // namespace kernel_detail

}  // namespace lumaro::remote
