#include "video/host/bgra_to_nv12.h"

#include <immintrin.h>

#include <limits>
#include <stdexcept>

#include "video/output_size.h"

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

// Luma pair words of 8 BGRA pixels: per pixel 16 B' + 157 G' and 47 R', with p' = p - 128.
// The weights (16, 157, 47) do not fit the signed operand of maddubs, so the pixels
// take that side, biased by -128 into signed bytes; each word stays within int16.
__attribute__((target("avx2"))) inline __m256i lumaPairs8(__m256i px) {
  const __m256i weights =
      _mm256_setr_epi8(16, static_cast<char>(157), 47, 0, 16, static_cast<char>(157), 47, 0, 16,
                       static_cast<char>(157), 47, 0, 16, static_cast<char>(157), 47, 0, 16,
                       static_cast<char>(157), 47, 0, 16, static_cast<char>(157), 47, 0, 16,
                       static_cast<char>(157), 47, 0, 16, static_cast<char>(157), 47, 0);
  const __m256i biased = _mm256_xor_si256(px, _mm256_set1_epi8(static_cast<char>(0x80)));
  return _mm256_maddubs_epi16(weights, biased);
}

// Luma of 16 pixels (a then b) as 16-bit lanes, 128-bit halves interleaved as the
// horizontal add leaves them. Each pixel's pair sums to Y' - 128 * 220 with
// Y' = 47 R + 157 G + 16 B, in -28160..27940, so the 16-bit add is exact; adding
// 28160 + 128 (rounding) + (16 << 8) wraps it to the unsigned Y' + 4224, at most
// 60324, and a logical >> 8 gives Y (16..235, so the cap at 255 never bites).
__attribute__((target("avx2"))) inline __m256i luma16(__m256i a, __m256i b) {
  const __m256i sums = _mm256_hadd_epi16(lumaPairs8(a), lumaPairs8(b));
  return _mm256_srli_epi16(
      _mm256_add_epi16(sums, _mm256_set1_epi16(static_cast<short>(128 * 220 + 128 + (16 << 8)))),
      8);
}

// Per pixel column of a block, summed over both rows: words B0-G0, B1-G1, R0-G0, R1-G1
// for each of the 4 blocks covered by 8 pixels of two rows; each stays within +-510.
__attribute__((target("avx2"))) inline __m256i columnDiffs(__m256i top, __m256i bottom) {
  const __m256i diffUp = _mm256_setr_epi8(0, 1, 4, 5, 2, 1, 6, 5, 8, 9, 12, 13, 10, 9, 14, 13, 0, 1,
                                          4, 5, 2, 1, 6, 5, 8, 9, 12, 13, 10, 9, 14, 13);
  const __m256i plusMinus = _mm256_set1_epi16(static_cast<short>(0xFF01));  // bytes 1, -1
  return _mm256_add_epi16(_mm256_maddubs_epi16(_mm256_shuffle_epi8(top, diffUp), plusMinus),
                          _mm256_maddubs_epi16(_mm256_shuffle_epi8(bottom, diffUp), plusMinus));
}

// Cb, Cr of the 8 blocks covered by pixels 0..15 of two rows, as 16-bit lanes Cb Cr per
// block in block order 0 1 4 5 | 2 3 6 7 (what the horizontal add leaves).
// Both weight rows sum to zero, so with D1 = SB - SG and D2 = SR - SG:
//   113 SB - 87 SG - 26 SR = 113 D1 - 26 D2  and  112 SR - 102 SG - 10 SB = 112 D2 - 10 D1,
// one madd each over the words (D1, D2) of each block. The weights are scaled by 64
// (still int16), so ((x + 512) >> 10) + 128, an arithmetic shift of the exact sum, is
// the high 16 bits of 64 x + 64 * (512 + (128 << 10)); it lies in -10..266 and the
// unsigned pack clamps it to 0..255.
__attribute__((target("avx2"))) inline __m256i chroma8(__m256i top0, __m256i bottom0, __m256i top1,
                                                       __m256i bottom1) {
  const __m256i d =
      _mm256_hadd_epi16(columnDiffs(top0, bottom0), columnDiffs(top1, bottom1));  // +-1020
  const __m256i bias = _mm256_set1_epi32((512 + (128 << 10)) * 64);
  const __m256i cb = _mm256_add_epi32(
      _mm256_madd_epi16(d, _mm256_set1_epi32((113 * 64) | (-26 * 64 * 65536))), bias);
  const __m256i cr = _mm256_add_epi32(
      _mm256_madd_epi16(d, _mm256_set1_epi32((-10 * 64 & 0xFFFF) | (112 * 64 * 65536))), bias);
  return _mm256_blend_epi16(_mm256_srli_epi32(cb, 16), cr, 0xAA);
}

__attribute__((target("avx2"))) inline __m256i load(const std::uint8_t* p) {
  return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
}

// Restores pixel order after in-lane packs and adds: 32-bit groups 0 4 1 5 2 6 3 7.
__attribute__((target("avx2"))) inline __m256i inOrder(__m256i packed) {
  return _mm256_permutevar8x32_epi32(packed, _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7));
}

__attribute__((target("avx2"))) void rowPairAvx2(const std::uint8_t* top,
                                                 const std::uint8_t* bottom, std::uint8_t* lumaTop,
                                                 std::uint8_t* lumaBottom, std::uint8_t* chroma,
                                                 std::uint32_t firstX, std::uint32_t width) {
  std::uint32_t x = firstX;
  // Named registers rather than arrays: at -O2 GCC keeps a small array of
  // vectors on the stack and copies every load through it.
  for (; x + 32 <= width; x += 32) {
    const std::uint8_t* tp = top + std::size_t{x} * 4;
    const std::uint8_t* bp = bottom + std::size_t{x} * 4;
    const __m256i t0 = load(tp), t1 = load(tp + 32), t2 = load(tp + 64), t3 = load(tp + 96);
    const __m256i b0 = load(bp), b1 = load(bp + 32), b2 = load(bp + 64), b3 = load(bp + 96);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(lumaTop + x),
                        inOrder(_mm256_packus_epi16(luma16(t0, t1), luma16(t2, t3))));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(lumaBottom + x),
                        inOrder(_mm256_packus_epi16(luma16(b0, b1), luma16(b2, b3))));
    _mm256_storeu_si256(
        reinterpret_cast<__m256i*>(chroma + x),
        inOrder(_mm256_packus_epi16(chroma8(t0, b0, t1, b1), chroma8(t2, b2, t3, b3))));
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
