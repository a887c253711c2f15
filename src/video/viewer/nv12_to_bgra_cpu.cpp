#include "video/viewer/nv12_to_bgra_cpu.h"

#include <immintrin.h>

#include <array>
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
// the numerator is 298 (Y - 16) + chroma + 128 = 298 Y + c. Splitting
// c = 256 q + s with 0 <= s < 256 (q = c >> 8, an arithmetic shift) gives
//   (298 Y + c) >> 8 = q + ((298 Y + s) >> 8) = q + ((149 Y + (s >> 1)) >> 7)
// exactly: with A = 149 Y + (s >> 1), 298 Y + s is 2 A or 2 A + 1, and both
// have the same quotient by 256 as A by 128. A <= 38122 fits an unsigned
// 16-bit lane. c is formed once per 2x2 block in a 32-bit lane and serves both
// rows. Its pieces need no shifts of the 32-bit lane: |q| < 300, so q's
// 16-bit form is c's bytes 1 and 2, and s is its byte 0; one byte shuffle each
// copies them into the words of the block's two pixels, and one 16-bit shift
// halves s. The unsigned packs clamp to 0..255 as the formula demands.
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

// Byte shuffle indexes, per 128-bit lane of 4 blocks' c: q (bytes 1, 2 of
// each c) and s (byte 0, then a zero byte) into both pixel words of the block.
constexpr long long kQuotientLow = 0x0605060502010201, kQuotientHigh = 0x0E0D0E0D0A090A09;
constexpr long long kRemainderLow = static_cast<long long>(0x8004800480008000ULL);
constexpr long long kRemainderHigh = static_cast<long long>(0x800C800C80088008ULL);

// q and s >> 1 of one channel for 8 blocks, each duplicated into its two pixels' words.
__attribute__((target("avx2"))) inline ChromaSplit16 splitChroma(__m256i uvWords, int weights,
                                                                 int offset) {
  const __m256i c = _mm256_add_epi32(_mm256_madd_epi16(uvWords, _mm256_set1_epi32(weights)),
                                     _mm256_set1_epi32(offset));
  const __m256i quotient =
      _mm256_setr_epi64x(kQuotientLow, kQuotientHigh, kQuotientLow, kQuotientHigh);
  const __m256i remainder =
      _mm256_setr_epi64x(kRemainderLow, kRemainderHigh, kRemainderLow, kRemainderHigh);
  return {_mm256_shuffle_epi8(c, quotient),
          _mm256_srli_epi16(_mm256_shuffle_epi8(c, remainder), 1)};
}

__attribute__((target("avx2"))) inline __m256i channel16(__m256i y149, const ChromaSplit16& c) {
  return _mm256_add_epi16(c.q, _mm256_srli_epi16(_mm256_add_epi16(y149, c.s), 7));
}

// The 16 pixels of a step are computed in the order 0-3 8-11 | 4-7 12-15 (one
// 128-bit half each): the lane-wise unpacks that interleave B, G, R, A then
// leave pixels 0-7 in one register and 8-15 in the other, ready to store
// without a lane permute per register. 16 bytes loaded into both halves go
// into that order, widened to words, with one byte shuffle; for luma that
// is pixels 0-3 8-11 | 4-7 12-15, for chroma blocks 0 1 4 5 | 2 3 6 7.
__attribute__((target("avx2"))) inline __m256i loadInStepOrder(const std::uint8_t* bytes) {
  const __m256i order =
      _mm256_setr_epi8(0, -1, 1, -1, 2, -1, 3, -1, 8, -1, 9, -1, 10, -1, 11, -1, 4, -1, 5, -1, 6,
                       -1, 7, -1, 12, -1, 13, -1, 14, -1, 15, -1);
  return _mm256_shuffle_epi8(
      _mm256_broadcastsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes))), order);
}

__attribute__((target("avx2"))) inline void storeRow16(const std::uint8_t* luma, std::uint8_t* out,
                                                       const ChromaSplit16& b,
                                                       const ChromaSplit16& g,
                                                       const ChromaSplit16& r) {
  const __m256i y = loadInStepOrder(luma);
  // The multiplier is hidden from the optimiser, which would otherwise turn one
  // multiply into five shifts and adds and run out of vector ports.
  __m256i weight = _mm256_set1_epi16(149);
  __asm__("" : "+x"(weight));
  const __m256i y149 = _mm256_mullo_epi16(y, weight);
  // Per 128-bit half (pixels 0-3 8-11, then 4-7 12-15): B R and G A bytes.
  const __m256i br = _mm256_packus_epi16(channel16(y149, b), channel16(y149, r));
  const __m256i ga = _mm256_packus_epi16(channel16(y149, g), _mm256_set1_epi16(255));
  const __m256i bg = _mm256_unpacklo_epi8(br, ga);
  const __m256i ra = _mm256_unpackhi_epi8(br, ga);
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(out), _mm256_unpacklo_epi16(bg, ra));
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + 32), _mm256_unpackhi_epi16(bg, ra));
}

// Columns firstX..width-1 (firstX even) of both rows.
__attribute__((target("avx2"))) void rowPairAvx2From(const std::uint8_t* lumaTop,
                                                     const std::uint8_t* lumaBottom,
                                                     const std::uint8_t* chroma,
                                                     std::uint8_t* outTop, std::uint8_t* outBottom,
                                                     std::uint32_t firstX, std::uint32_t width) {
  std::uint32_t x = firstX;
  for (; x + 16 <= width; x += 16) {
    const __m256i uv = loadInStepOrder(chroma + x);
    const ChromaSplit16 b = splitChroma(uv, kWeightB, kOffsetB);
    const ChromaSplit16 g = splitChroma(uv, kWeightG, kOffsetG);
    const ChromaSplit16 r = splitChroma(uv, kWeightR, kOffsetR);
    storeRow16(lumaTop + x, outTop + std::size_t{x} * 4, b, g, r);
    storeRow16(lumaBottom + x, outBottom + std::size_t{x} * 4, b, g, r);
  }
  // The compiler turns the tail calls below into jumps without clearing the
  // upper halves of the vector registers; left dirty, they slow every later SSE
  // instruction on this thread (decoder, copies) by a state transition.
  _mm256_zeroupper();
  rowPortable(lumaTop, chroma, outTop, x, width);
  rowPortable(lumaBottom, chroma, outBottom, x, width);
}

void rowPairAvx2(const std::uint8_t* lumaTop, const std::uint8_t* lumaBottom,
                 const std::uint8_t* chroma, std::uint8_t* outTop, std::uint8_t* outBottom,
                 std::uint32_t width) {
  rowPairAvx2From(lumaTop, lumaBottom, chroma, outTop, outBottom, 0, width);
}

// The AVX2 arithmetic on 32 pixels a step. The AVX2 kernel spends a third of
// its instructions interleaving the planar B, G, R, A bytes into pixels
// (unpacks, then a lane permute); here the packed channels go through one
// two-source byte permute (VBMI) per 16 pixels instead. Within each 128-bit
// lane k, packus leaves pixels 8k..8k+7 as B0-7 G0-7 in one register and
// R0-7 A0-7 in the other.
#define LUMARO_AVX512 __attribute__((target("avx512f,avx512bw,avx512vbmi")))

struct ChromaSplit32 {
  __m512i q;
  __m512i s;
};

LUMARO_AVX512 inline ChromaSplit32 splitChroma32(__m512i uvWords, int weights, int offset) {
  const __m512i c = _mm512_add_epi32(_mm512_madd_epi16(uvWords, _mm512_set1_epi32(weights)),
                                     _mm512_set1_epi32(offset));
  const __m512i quotient =
      _mm512_set_epi64(kQuotientHigh, kQuotientLow, kQuotientHigh, kQuotientLow, kQuotientHigh,
                       kQuotientLow, kQuotientHigh, kQuotientLow);
  const __m512i remainder =
      _mm512_set_epi64(kRemainderHigh, kRemainderLow, kRemainderHigh, kRemainderLow, kRemainderHigh,
                       kRemainderLow, kRemainderHigh, kRemainderLow);
  return {_mm512_shuffle_epi8(c, quotient),
          _mm512_srli_epi16(_mm512_shuffle_epi8(c, remainder), 1)};
}

LUMARO_AVX512 inline __m512i channel32(__m512i y149, const ChromaSplit32& c) {
  return _mm512_add_epi16(c.q, _mm512_srli_epi16(_mm512_add_epi16(y149, c.s), 7));
}

// Byte indexes into (B G | R A) pairs of registers for output pixels 0-15 and
// 16-31: pixel p's B is byte 16 (p / 8) + p % 8 of the first register, its G
// 8 bytes further, its R and A the same places in the second (index + 64).
constexpr std::array<std::uint8_t, 64> pixelIndexes(unsigned firstPixel) {
  std::array<std::uint8_t, 64> idx{};
  for (unsigned i = 0; i < 16; ++i) {
    const unsigned p = firstPixel + i;
    const unsigned at = 16 * (p / 8) + p % 8;
    idx[4 * i + 0] = static_cast<std::uint8_t>(at);
    idx[4 * i + 1] = static_cast<std::uint8_t>(at + 8);
    idx[4 * i + 2] = static_cast<std::uint8_t>(at + 64);
    idx[4 * i + 3] = static_cast<std::uint8_t>(at + 72);
  }
  return idx;
}
alignas(64) constexpr std::array<std::uint8_t, 64> kFirstHalf = pixelIndexes(0);
alignas(64) constexpr std::array<std::uint8_t, 64> kSecondHalf = pixelIndexes(16);

LUMARO_AVX512 inline void storeRow32(const std::uint8_t* luma, std::uint8_t* out,
                                     const ChromaSplit32& b, const ChromaSplit32& g,
                                     const ChromaSplit32& r, __m512i weight, __m512i alpha,
                                     __m512i firstHalf, __m512i secondHalf) {
  const __m512i y =
      _mm512_cvtepu8_epi16(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(luma)));
  const __m512i y149 = _mm512_mullo_epi16(y, weight);
  const __m512i bg = _mm512_packus_epi16(channel32(y149, b), channel32(y149, g));
  const __m512i ra = _mm512_packus_epi16(channel32(y149, r), alpha);
  _mm512_storeu_si512(out, _mm512_permutex2var_epi8(bg, firstHalf, ra));
  _mm512_storeu_si512(out + 64, _mm512_permutex2var_epi8(bg, secondHalf, ra));
}

LUMARO_AVX512 void rowPairAvx512(const std::uint8_t* lumaTop, const std::uint8_t* lumaBottom,
                                 const std::uint8_t* chroma, std::uint8_t* outTop,
                                 std::uint8_t* outBottom, std::uint32_t width) {
  // Constants live in registers across the loop; the multiplier is hidden from
  // the optimiser as in the AVX2 kernel.
  __m512i weight = _mm512_set1_epi16(149);
  __asm__("" : "+v"(weight));
  const __m512i alpha = _mm512_set1_epi16(255);
  const __m512i firstHalf = _mm512_load_si512(kFirstHalf.data());
  const __m512i secondHalf = _mm512_load_si512(kSecondHalf.data());
  std::uint32_t x = 0;
  for (; x + 32 <= width; x += 32) {
    const __m512i uv =
        _mm512_cvtepu8_epi16(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(chroma + x)));
    const ChromaSplit32 b = splitChroma32(uv, kWeightB, kOffsetB);
    const ChromaSplit32 g = splitChroma32(uv, kWeightG, kOffsetG);
    const ChromaSplit32 r = splitChroma32(uv, kWeightR, kOffsetR);
    storeRow32(lumaTop + x, outTop + std::size_t{x} * 4, b, g, r, weight, alpha, firstHalf,
               secondHalf);
    storeRow32(lumaBottom + x, outBottom + std::size_t{x} * 4, b, g, r, weight, alpha, firstHalf,
               secondHalf);
  }
  // Fewer than 32 columns left: the narrower kernels finish (and clear the
  // upper register halves).
  rowPairAvx2From(lumaTop, lumaBottom, chroma, outTop, outBottom, x, width);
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

using kernel_detail::Nv12Kernel;

bool supported(Nv12Kernel kernel) {
  switch (kernel) {
    case Nv12Kernel::Portable:
    case Nv12Kernel::Sse2:
      return true;
    case Nv12Kernel::Avx2:
      return __builtin_cpu_supports("avx2");
    case Nv12Kernel::Avx512Vbmi:
      return __builtin_cpu_supports("avx512bw") && __builtin_cpu_supports("avx512vbmi");
  }
  return false;
}

RowPairKernel kernelFor(Nv12Kernel kernel) {
  switch (kernel) {
    case Nv12Kernel::Portable:
      return rowPair<rowPortable>;
    case Nv12Kernel::Sse2:
      return rowPair<rowSse2>;
    case Nv12Kernel::Avx2:
      return rowPairAvx2;
    case Nv12Kernel::Avx512Vbmi:
      return rowPairAvx512;
  }
  return rowPair<rowPortable>;
}

RowPairKernel selectKernel() {
  for (Nv12Kernel k : {Nv12Kernel::Avx512Vbmi, Nv12Kernel::Avx2}) {
    if (supported(k)) return kernelFor(k);
  }
  return kernelFor(Nv12Kernel::Sse2);
}

RowPairKernel bestKernel() {
  static const RowPairKernel kernel = selectKernel();
  return kernel;
}

void convert(const Nv12Image& image, RowPairKernel kernel, BgraImage& out) {
  if (!image.wellFormed()) throw std::runtime_error("Invalid NV12 display image");
  const std::uint32_t w = image.width, h = image.height;
  out.width = w;
  out.height = h;
  out.ptsNs = image.ptsNs;
  out.pixels.resize(std::size_t{w} * h * 4);
  const std::uint8_t* luma = image.luma.data();
  const std::uint8_t* chroma = image.chroma.data();
  const std::size_t lumaStride = image.lumaStride;
  const std::size_t outStride = std::size_t{w} * 4;
  std::uint8_t* pixels = out.pixels.data();
  for (std::uint32_t y = 0; y < h; y += 2) {
    const std::uint8_t* top = luma + lumaStride * y;
    std::uint8_t* outTop = pixels + outStride * y;
    kernel(top, top + lumaStride, chroma + image.chromaStride * (y / 2), outTop, outTop + outStride,
           w);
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
bool nv12KernelSupported(Nv12Kernel kernel) { return supported(kernel); }

void nv12ToBgraCpuWith(Nv12Kernel kernel, const Nv12Image& image, BgraImage& out) {
  if (!supported(kernel)) throw std::logic_error("NV12 kernel not supported by this processor");
  convert(image, kernelFor(kernel), out);
}

BgraImage nv12ToBgraCpuWith(Nv12Kernel kernel, const Nv12Image& image) {
  BgraImage out;
  nv12ToBgraCpuWith(kernel, image, out);
  return out;
}

BgraImage nv12ToBgraCpuPortable(const Nv12Image& image) {
  return nv12ToBgraCpuWith(Nv12Kernel::Portable, image);
}
}  // namespace kernel_detail

}  // namespace lumaro::remote
