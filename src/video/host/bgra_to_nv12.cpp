#include "video/host/bgra_to_nv12.h"

#include <immintrin.h>

#include <limits>
#include <stdexcept>

#include "video/host/output_size.h"

namespace lumaro::remote {

namespace {

using RowPairKernel = void (*)(const std::uint8_t* top, const std::uint8_t* bottom,
                               std::uint8_t* lumaTop, std::uint8_t* lumaBottom,
                               std::uint8_t* chroma, std::uint32_t firstX, std::uint32_t width);

inline std::uint8_t lumaOf(const std::uint8_t* p) {
  const int v = ((47 * p[2] + 157 * p[1] + 16 * p[0] + 128) >> 8) + 16;
  return static_cast<std::uint8_t>(v > 255 ? 255 : v);
}

inline std::uint8_t clampByte(int v) {
  return static_cast<std::uint8_t>(v < 0 ? 0 : (v > 255 ? 255 : v));
}

// Columns firstX..width-1 of one pair of rows; firstX and width are even.
void rowPairPortable(const std::uint8_t* top, const std::uint8_t* bottom, std::uint8_t* lumaTop,
                     std::uint8_t* lumaBottom, std::uint8_t* chroma, std::uint32_t firstX,
                     std::uint32_t width) {
  for (std::uint32_t x = firstX; x < width; x += 2) {
    const std::uint8_t* a = top + std::size_t{x} * 4;
    const std::uint8_t* b = bottom + std::size_t{x} * 4;
    lumaTop[x] = lumaOf(a);
    lumaTop[x + 1] = lumaOf(a + 4);
    lumaBottom[x] = lumaOf(b);
    lumaBottom[x + 1] = lumaOf(b + 4);
    const int sb = a[0] + a[4] + b[0] + b[4];
    const int sg = a[1] + a[5] + b[1] + b[5];
    const int sr = a[2] + a[6] + b[2] + b[6];
    // >> on a negative int is an arithmetic shift in C++20.
    chroma[x] = clampByte(((113 * sb - 87 * sg - 26 * sr + 512) >> 10) + 128);
    chroma[x + 1] = clampByte(((112 * sr - 102 * sg - 10 * sb + 512) >> 10) + 128);
  }
}

// Luma of 8 BGRA pixels as 8 int32 lanes in pixel order.
__attribute__((target("avx2"))) inline __m256i luma8(__m256i px) {
  const __m256i zero = _mm256_setzero_si256();
  const __m256i weights =
      _mm256_setr_epi16(16, 157, 47, 0, 16, 157, 47, 0, 16, 157, 47, 0, 16, 157, 47, 0);
  const __m256i lo = _mm256_madd_epi16(_mm256_unpacklo_epi8(px, zero), weights);
  const __m256i hi = _mm256_madd_epi16(_mm256_unpackhi_epi8(px, zero), weights);
  // unpacklo holds pixels 0,1 | 4,5 and unpackhi 2,3 | 6,7, so hadd restores pixel order.
  const __m256i sum = _mm256_hadd_epi32(lo, hi);
  return _mm256_add_epi32(_mm256_srli_epi32(_mm256_add_epi32(sum, _mm256_set1_epi32(128)), 8),
                          _mm256_set1_epi32(16));
}

// Cb, Cr of the 4 blocks covered by 8 pixels of two rows: 8 int32 lanes Cb0 Cr0 ... Cb3 Cr3.
__attribute__((target("avx2"))) inline __m256i chroma4(__m256i top, __m256i bottom) {
  const __m256i zero = _mm256_setzero_si256();
  const __m256i weights =
      _mm256_setr_epi16(113, -87, -26, 0, -10, -102, 112, 0, 113, -87, -26, 0, -10, -102, 112, 0);
  __m256i lo =
      _mm256_add_epi16(_mm256_unpacklo_epi8(top, zero), _mm256_unpacklo_epi8(bottom, zero));
  __m256i hi =
      _mm256_add_epi16(_mm256_unpackhi_epi8(top, zero), _mm256_unpackhi_epi8(bottom, zero));
  // Each 128-bit half holds two horizontally adjacent pixels; adding the swapped
  // halves leaves the block sums SB SG SR SA in both 64-bit elements, where the
  // first meets the Cb weights and the second the Cr weights.
  lo = _mm256_add_epi16(lo, _mm256_shuffle_epi32(lo, _MM_SHUFFLE(1, 0, 3, 2)));
  hi = _mm256_add_epi16(hi, _mm256_shuffle_epi32(hi, _MM_SHUFFLE(1, 0, 3, 2)));
  const __m256i sum =
      _mm256_hadd_epi32(_mm256_madd_epi16(lo, weights), _mm256_madd_epi16(hi, weights));
  return _mm256_add_epi32(_mm256_srai_epi32(_mm256_add_epi32(sum, _mm256_set1_epi32(512)), 10),
                          _mm256_set1_epi32(128));
}

// Packs 32 int32 lanes (four vectors, in order) to 32 bytes with unsigned saturation.
__attribute__((target("avx2"))) inline __m256i packBytes(__m256i a, __m256i b, __m256i c,
                                                         __m256i d) {
  const __m256i ab = _mm256_packs_epi32(a, b);
  const __m256i cd = _mm256_packs_epi32(c, d);
  const __m256i bytes = _mm256_packus_epi16(ab, cd);
  return _mm256_permutevar8x32_epi32(bytes, _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7));
}

__attribute__((target("avx2"))) void rowPairAvx2(const std::uint8_t* top,
                                                 const std::uint8_t* bottom, std::uint8_t* lumaTop,
                                                 std::uint8_t* lumaBottom, std::uint8_t* chroma,
                                                 std::uint32_t firstX, std::uint32_t width) {
  std::uint32_t x = firstX;
  for (; x + 32 <= width; x += 32) {
    __m256i t[4], b[4];
    for (int i = 0; i < 4; ++i) {
      t[i] =
          _mm256_loadu_si256(reinterpret_cast<const __m256i*>(top + (std::size_t{x} + 8 * i) * 4));
      b[i] = _mm256_loadu_si256(
          reinterpret_cast<const __m256i*>(bottom + (std::size_t{x} + 8 * i) * 4));
    }
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(lumaTop + x),
                        packBytes(luma8(t[0]), luma8(t[1]), luma8(t[2]), luma8(t[3])));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(lumaBottom + x),
                        packBytes(luma8(b[0]), luma8(b[1]), luma8(b[2]), luma8(b[3])));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(chroma + x),
                        packBytes(chroma4(t[0], b[0]), chroma4(t[1], b[1]), chroma4(t[2], b[2]),
                                  chroma4(t[3], b[3])));
  }
  rowPairPortable(top, bottom, lumaTop, lumaBottom, chroma, x, width);
}

RowPairKernel selectKernel() {
  return __builtin_cpu_supports("avx2") ? rowPairAvx2 : rowPairPortable;
}

std::vector<std::uint8_t> convert(std::span<const std::uint8_t> pixels, std::uint32_t width,
                                  std::uint32_t height, std::size_t pitch, RowPairKernel kernel) {
  requireH264Size(width, height);
  const std::size_t rowBytes = std::size_t{width} * 4;
  if (pitch < rowBytes ||
      pitch > (std::numeric_limits<std::size_t>::max() - rowBytes) / (height - 1) ||
      pixels.size() < rowBytes + pitch * (height - 1)) {
    throw std::runtime_error("Invalid BGRA pitch/size");
  }
  const std::size_t lumaBytes = std::size_t{width} * height;
  std::vector<std::uint8_t> out(lumaBytes + lumaBytes / 2);
  std::uint8_t* luma = out.data();
  std::uint8_t* chroma = out.data() + lumaBytes;
  for (std::uint32_t y = 0; y < height; y += 2) {
    const std::uint8_t* top = pixels.data() + pitch * y;
    kernel(top, top + pitch, luma + std::size_t{width} * y, luma + std::size_t{width} * (y + 1),
           chroma + std::size_t{width} * (y / 2), 0, width);
  }
  return out;
}

}  // namespace

std::vector<std::uint8_t> bgraToNv12(std::span<const std::uint8_t> pixels, std::uint32_t width,
                                     std::uint32_t height, std::size_t pitch) {
  static const RowPairKernel kernel = selectKernel();
  return convert(pixels, width, height, pitch, kernel);
}

namespace kernel_detail {
std::vector<std::uint8_t> bgraToNv12Portable(std::span<const std::uint8_t> pixels,
                                             std::uint32_t width, std::uint32_t height,
                                             std::size_t pitch) {
  return convert(pixels, width, height, pitch, rowPairPortable);
}
}  // namespace kernel_detail

}  // namespace lumaro::remote
