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

// Luma of 8 BGRA pixels as 8 int32 lanes in pixel order. The weights (16, 157,
// 47) do not fit the signed operand of maddubs, so the pixels take that side,
// biased by -128 into signed bytes: sum w (p - 128) = Y' - 128 * 220, which an
// exact int16 pair sum and one madd turn back into the designed value.
__attribute__((target("avx2"))) inline __m256i luma8(__m256i px) {
  const __m256i weights =
      _mm256_setr_epi8(16, static_cast<char>(157), 47, 0, 16, static_cast<char>(157), 47, 0, 16,
                       static_cast<char>(157), 47, 0, 16, static_cast<char>(157), 47, 0, 16,
                       static_cast<char>(157), 47, 0, 16, static_cast<char>(157), 47, 0, 16,
                       static_cast<char>(157), 47, 0, 16, static_cast<char>(157), 47, 0);
  const __m256i biased = _mm256_xor_si256(px, _mm256_set1_epi8(static_cast<char>(0x80)));
  const __m256i pairs = _mm256_maddubs_epi16(weights, biased);
  const __m256i sum = _mm256_madd_epi16(pairs, _mm256_set1_epi16(1));
  // (Y' + 128) >> 8, plus 16 folded in as 16 << 8.
  return _mm256_srai_epi32(_mm256_add_epi32(sum, _mm256_set1_epi32(128 * 220 + 128 + (16 << 8))),
                           8);
}

// Cb, Cr of the 4 blocks covered by 8 pixels of two rows: 8 int32 lanes Cb0 Cr0 ... Cb3 Cr3.
__attribute__((target("avx2"))) inline __m256i chroma4(__m256i top, __m256i bottom) {
  // Bytes of horizontally adjacent pixels side by side (B0 B1 G0 G1 R0 R1 A0 A1),
  // so maddubs by 1 yields the per-channel pair sums.
  const __m256i pairUp = _mm256_setr_epi8(0, 4, 1, 5, 2, 6, 3, 7, 8, 12, 9, 13, 10, 14, 11, 15, 0,
                                          4, 1, 5, 2, 6, 3, 7, 8, 12, 9, 13, 10, 14, 11, 15);
  const __m256i ones = _mm256_set1_epi8(1);
  const __m256i sums =
      _mm256_add_epi16(_mm256_maddubs_epi16(_mm256_shuffle_epi8(top, pairUp), ones),
                       _mm256_maddubs_epi16(_mm256_shuffle_epi8(bottom, pairUp), ones));
  // sums: SB SG SR SA per block; blocks 0, 1 in the low half, 2, 3 in the high half.
  const __m256i cb = _mm256_madd_epi16(sums, _mm256_setr_epi16(113, -87, -26, 0, 113, -87, -26, 0,
                                                               113, -87, -26, 0, 113, -87, -26, 0));
  const __m256i cr =
      _mm256_madd_epi16(sums, _mm256_setr_epi16(-10, -102, 112, 0, -10, -102, 112, 0, -10, -102,
                                                112, 0, -10, -102, 112, 0));
  // hadd gives Cb0 Cb1 Cr0 Cr1 per half; reorder to Cb0 Cr0 Cb1 Cr1.
  const __m256i both = _mm256_shuffle_epi32(_mm256_hadd_epi32(cb, cr), _MM_SHUFFLE(3, 1, 2, 0));
  // (x + 512) >> 10, plus 128 folded in as 128 << 10 (an arithmetic shift either way).
  return _mm256_srai_epi32(_mm256_add_epi32(both, _mm256_set1_epi32(512 + (128 << 10))), 10);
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
  // The tail call below becomes a jump without clearing the upper halves of the
  // YMM registers; left dirty they slow every later SSE instruction on this
  // thread (the encoder's among them) by a state transition.
  _mm256_zeroupper();
  rowPairPortable(top, bottom, lumaTop, lumaBottom, chroma, x, width);
}

RowPairKernel selectKernel() {
  return __builtin_cpu_supports("avx2") ? rowPairAvx2 : rowPairPortable;
}

void convert(std::span<const std::uint8_t> pixels, std::uint32_t width, std::uint32_t height,
             std::size_t pitch, RowPairKernel kernel, std::vector<std::uint8_t>& out) {
  requireH264Size(width, height);
  const std::size_t rowBytes = std::size_t{width} * 4;
  if (pitch < rowBytes ||
      pitch > (std::numeric_limits<std::size_t>::max() - rowBytes) / (height - 1) ||
      pixels.size() < rowBytes + pitch * (height - 1)) {
    throw std::runtime_error("Invalid BGRA pitch/size");
  }
  const std::size_t lumaBytes = std::size_t{width} * height;
  out.resize(lumaBytes + lumaBytes / 2);
  std::uint8_t* luma = out.data();
  std::uint8_t* chroma = out.data() + lumaBytes;
  for (std::uint32_t y = 0; y < height; y += 2) {
    const std::uint8_t* top = pixels.data() + pitch * y;
    kernel(top, top + pitch, luma + std::size_t{width} * y, luma + std::size_t{width} * (y + 1),
           chroma + std::size_t{width} * (y / 2), 0, width);
  }
}

RowPairKernel bestKernel() {
  static const RowPairKernel kernel = selectKernel();
  return kernel;
}

}  // namespace

std::vector<std::uint8_t> bgraToNv12(std::span<const std::uint8_t> pixels, std::uint32_t width,
                                     std::uint32_t height, std::size_t pitch) {
  std::vector<std::uint8_t> out;
  convert(pixels, width, height, pitch, bestKernel(), out);
  return out;
}

void bgraToNv12(std::span<const std::uint8_t> pixels, std::uint32_t width, std::uint32_t height,
                std::size_t pitch, std::vector<std::uint8_t>& out) {
  convert(pixels, width, height, pitch, bestKernel(), out);
}

namespace kernel_detail {
std::vector<std::uint8_t> bgraToNv12Portable(std::span<const std::uint8_t> pixels,
                                             std::uint32_t width, std::uint32_t height,
                                             std::size_t pitch) {
  std::vector<std::uint8_t> out;
  convert(pixels, width, height, pitch, rowPairPortable, out);
  return out;
}
}  // namespace kernel_detail

}  // namespace lumaro::remote
