#include "video/viewer/nv12_to_bgra_cpu.h"

#include <immintrin.h>

#include <cstring>
#include <stdexcept>

namespace lumaro::remote {

namespace {

using RowKernel = void (*)(const std::uint8_t* luma, const std::uint8_t* chroma, std::uint8_t* out,
                           std::uint32_t firstX, std::uint32_t width);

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

// Eight pixels per step in int32 lanes. Each chroma dword holds U in its low and
// V in its high 16 bits, so one madd forms a whole chroma term exactly:
//   B = (298 Y + [U, V] . [541, 0]    - 298*16 - 541*128 + 128) >> 8
//   G = (298 Y + [U, V] . [-55, -136] - 298*16 + 55*128 + 136*128 + 128) >> 8
//   R = (298 Y + [U, V] . [0, 459]    - 298*16 - 459*128 + 128) >> 8
// with arithmetic shifts; packs saturate to 0..255 as the clamp demands.
__attribute__((target("avx2"))) void rowAvx2(const std::uint8_t* luma, const std::uint8_t* chroma,
                                             std::uint8_t* out, std::uint32_t firstX,
                                             std::uint32_t width) {
  const __m256i wY = _mm256_set1_epi32(298);
  const __m256i wB = _mm256_set1_epi32(541);
  const __m256i wG = _mm256_set1_epi32(static_cast<int>((static_cast<unsigned>(-136) << 16) |
                                                        (static_cast<unsigned>(-55) & 0xFFFFu)));
  const __m256i wR = _mm256_set1_epi32(459 << 16);
  const __m256i cB = _mm256_set1_epi32(-298 * 16 - 541 * 128 + 128);
  const __m256i cG = _mm256_set1_epi32(-298 * 16 + 55 * 128 + 136 * 128 + 128);
  const __m256i cR = _mm256_set1_epi32(-298 * 16 - 459 * 128 + 128);
  const __m256i alpha = _mm256_set1_epi32(255);
  const __m256i duplicate = _mm256_setr_epi32(0, 0, 1, 1, 2, 2, 3, 3);
  const __m256i interleave = _mm256_setr_epi8(0, 4, 8, 12, 1, 5, 9, 13, 2, 6, 10, 14, 3, 7, 11, 15,
                                              0, 4, 8, 12, 1, 5, 9, 13, 2, 6, 10, 14, 3, 7, 11, 15);
  std::uint32_t x = firstX;
  for (; x + 8 <= width; x += 8) {
    const __m256i y =
        _mm256_cvtepu8_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(luma + x)));
    // Four U V pairs as 16-bit words, one dword per block, duplicated per pixel.
    const __m128i uvWords =
        _mm_cvtepu8_epi16(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(chroma + x)));
    const __m256i uv = _mm256_permutevar8x32_epi32(_mm256_castsi128_si256(uvWords), duplicate);
    const __m256i d = _mm256_madd_epi16(y, wY);
    const __m256i b =
        _mm256_srai_epi32(_mm256_add_epi32(_mm256_add_epi32(d, cB), _mm256_madd_epi16(uv, wB)), 8);
    const __m256i g =
        _mm256_srai_epi32(_mm256_add_epi32(_mm256_add_epi32(d, cG), _mm256_madd_epi16(uv, wG)), 8);
    const __m256i r =
        _mm256_srai_epi32(_mm256_add_epi32(_mm256_add_epi32(d, cR), _mm256_madd_epi16(uv, wR)), 8);
    // Per 128-bit half: B0-3 G0-3 R0-3 A0-3 bytes, then interleaved to B G R A.
    const __m256i planar =
        _mm256_packus_epi16(_mm256_packs_epi32(b, g), _mm256_packs_epi32(r, alpha));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + std::size_t{x} * 4),
                        _mm256_shuffle_epi8(planar, interleave));
  }
  // The compiler turns the tail call below into a jump without clearing the
  // upper halves of the YMM registers; left dirty, they slow every later SSE
  // instruction on this thread (decoder, copies) by a state transition.
  _mm256_zeroupper();
  rowPortable(luma, chroma, out, x, width);
}

// The same arithmetic four pixels per step with SSE2 only, which every x86-64
// has: the path for processors without AVX2. Without a byte shuffle the planar
// B G R A bytes are interleaved by two rounds of unpacking.
void rowSse2(const std::uint8_t* luma, const std::uint8_t* chroma, std::uint8_t* out,
             std::uint32_t firstX, std::uint32_t width) {
  const __m128i zero = _mm_setzero_si128();
  const __m128i wY = _mm_set1_epi32(298);
  const __m128i wB = _mm_set1_epi32(541);
  const __m128i wG = _mm_set1_epi32(static_cast<int>((static_cast<unsigned>(-136) << 16) |
                                                     (static_cast<unsigned>(-55) & 0xFFFFu)));
  const __m128i wR = _mm_set1_epi32(459 << 16);
  const __m128i cB = _mm_set1_epi32(-298 * 16 - 541 * 128 + 128);
  const __m128i cG = _mm_set1_epi32(-298 * 16 + 55 * 128 + 136 * 128 + 128);
  const __m128i cR = _mm_set1_epi32(-298 * 16 - 459 * 128 + 128);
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

RowKernel selectKernel() { return __builtin_cpu_supports("avx2") ? rowAvx2 : rowSse2; }

BgraImage convert(const Nv12Image& image, RowKernel kernel) {
  const std::uint32_t w = image.width, h = image.height;
  if (w == 0 || h == 0 || (w & 1) != 0 || (h & 1) != 0 ||
      image.bytes.size() != std::size_t{w} * h * 3 / 2) {
    throw std::runtime_error("Invalid NV12 display image");
  }
  BgraImage out;
  out.width = w;
  out.height = h;
  out.ptsNs = image.ptsNs;
  out.pixels.resize(std::size_t{w} * h * 4);
  const std::uint8_t* chroma = image.bytes.data() + std::size_t{w} * h;
  for (std::uint32_t y = 0; y < h; ++y) {
    kernel(image.bytes.data() + std::size_t{w} * y, chroma + std::size_t{w} * (y / 2),
           out.pixels.data() + std::size_t{w} * 4 * y, 0, w);
  }
  return out;
}

}  // namespace

BgraImage nv12ToBgraCpu(const Nv12Image& image) {
  static const RowKernel kernel = selectKernel();
  return convert(image, kernel);
}

namespace kernel_detail {
BgraImage nv12ToBgraCpuPortable(const Nv12Image& image) { return convert(image, rowPortable); }
BgraImage nv12ToBgraCpuSse2(const Nv12Image& image) { return convert(image, rowSse2); }
}  // namespace kernel_detail

}  // namespace lumaro::remote
