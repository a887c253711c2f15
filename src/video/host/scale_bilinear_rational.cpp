#include "video/host/scale_bilinear_rational.h"

#include <immintrin.h>

#include <array>
#include <cmath>
#include <numeric>
#include <optional>

// Why integer arithmetic gives exactly the double formula's bytes here.
//
// When source / target = P / Q in lowest terms, every exact sample position
// (i + 0.5) P / Q - 0.5 is a multiple of 1 / (2Q), so each weight is m / D with
// D = 2Q, and the double weights differ from m / D only by rounding (checked
// below to be within 2^-30 per weight). With m and M the numerators of an
// output pixel's column and row weights, N = sum of (row numerator) x (column
// numerator) x pixel is an integer and the exact bilinear value is N / K with
// K = Dx * Dy. The double formula's result r differs from N / K by at most
// 4 * 255 * 2^-29 for the weights plus a few units in the last place of 256 for
// its own rounding: below 2^-18 in all. A value N / K that is not a tie lies at
// least 1 / K >= 2^-7 from the nearest half-integer, so lround(r) is the nearest
// integer to N / K, floor((N + K / 2) / K), computed exactly below.
//
// Ties (N / K = n + 1 / 2) are decided by the double formula's own rounding
// errors. When every weight of the pixel is a multiple of 1 / 128 the double
// computation is exact (each product and sum fits 53 bits), r = n + 1 / 2 and
// lround rounds up, as the integer formula does; this covers every pixel of a
// 2:1 reduction. Any other tie is recomputed with the double formula itself.

namespace lumaro::remote::scale_detail {

namespace {

constexpr std::uint32_t kMaxProduct = 128;  // K <= 128 keeps 255 K + K / 2 in 15 bits
constexpr double kWeightTolerance = 0x1p-30;

using Axis = RationalAxis;

std::optional<Axis> rationalAxis(const std::vector<Tap>& taps, std::uint32_t source,
                                 std::uint32_t target) {
  const std::uint32_t q = target / std::gcd(source, target);
  if (q > kMaxProduct / 4) return std::nullopt;
  Axis axis;
  axis.denominator = 2 * q;
  const double d = axis.denominator;
  axis.numerator.resize(taps.size());
  axis.exact.resize(taps.size());
  for (std::size_t i = 0; i < taps.size(); ++i) {
    const Tap& t = taps[i];
    const double m = std::nearbyint(t.f * d);
    if (std::fabs(t.f - m / d) > kWeightTolerance ||
        std::fabs(t.oneMinusF - (d - m) / d) > kWeightTolerance) {
      return std::nullopt;
    }
    axis.numerator[i] = static_cast<std::uint8_t>(m);
    const bool exact =
        std::floor(t.f * 128) == t.f * 128 && std::floor(t.oneMinusF * 128) == t.oneMinusF * 128;
    axis.exact[i] = exact ? 1 : 0;
    axis.allExact = axis.allExact && exact;
  }
  return axis;
}

struct Plan {
  Axis columns;
  Axis rows;
  std::uint32_t k = 0;
  Divider divider;
  // Per group of 8 output pixels, two vectors of 16 words in the order the
  // packs leave them: 0xFFFF where the pixel's column weights are not exact.
  std::vector<std::uint16_t> inexactColumns;
  // Per output pixel, 8 words (i0 weight, i1 weight) x 4 channels.
  std::vector<std::int16_t> columnWeights;
};

// Word w (0..15) of a group's first packed vector holds channel w % 4 of pixel
// packedPixel(w) of the group: each 128-bit half holds two pixels, the low half
// pixels 0 and 2, the high half 1 and 3. The second vector holds pixels 4..7
// in the same order.
constexpr std::uint32_t packedPixel(int word) { return word / 8 + 2 * ((word % 8) / 4); }

__attribute__((target("avx2"))) inline __m256i loadu(const void* p) {
  return _mm256_loadu_si256(static_cast<const __m256i*>(p));
}

// V = (D - M) * top + M * bottom per byte of the source row, as 16-bit words.
__attribute__((target("avx2"))) void verticalRow(const std::uint8_t* top,
                                                 const std::uint8_t* bottom, std::uint32_t bytes,
                                                 std::uint8_t weightTop, std::uint8_t weightBottom,
                                                 std::int16_t* out) {
  const __m256i weights = _mm256_set1_epi16(static_cast<short>(weightTop | (weightBottom << 8)));
  std::uint32_t i = 0;
  for (; i + 32 <= bytes; i += 32) {
    const __m256i a = loadu(top + i), b = loadu(bottom + i);
    const __m256i lo = _mm256_maddubs_epi16(_mm256_unpacklo_epi8(a, b), weights);
    const __m256i hi = _mm256_maddubs_epi16(_mm256_unpackhi_epi8(a, b), weights);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + i),
                        _mm256_permute2x128_si256(lo, hi, 0x20));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + i + 16),
                        _mm256_permute2x128_si256(lo, hi, 0x31));
  }
  for (; i < bytes; ++i)
    out[i] = static_cast<std::int16_t>(weightTop * top[i] + weightBottom * bottom[i]);
}

// N for the 4 channels of two output pixels (first in the low half).
__attribute__((target("avx2"))) inline __m256i pairSums(const std::int16_t* v, std::uint32_t x0a,
                                                        std::uint32_t x0b,
                                                        const std::int16_t* weights) {
  const __m256i interleave = _mm256_setr_epi8(0, 1, 8, 9, 2, 3, 10, 11, 4, 5, 12, 13, 6, 7, 14, 15,
                                              0, 1, 8, 9, 2, 3, 10, 11, 4, 5, 12, 13, 6, 7, 14, 15);
  const __m256i both = _mm256_inserti128_si256(
      _mm256_castsi128_si256(
          _mm_loadu_si128(reinterpret_cast<const __m128i*>(v + std::size_t{x0a} * 4))),
      _mm_loadu_si128(reinterpret_cast<const __m128i*>(v + std::size_t{x0b} * 4)), 1);
  return _mm256_madd_epi16(_mm256_shuffle_epi8(both, interleave), loadu(weights));
}

// For each 8-bit set, the positions of its set bits in ascending order.
constexpr std::array<std::array<std::uint8_t, 8>, 256> kSetBits = [] {
  std::array<std::array<std::uint8_t, 8>, 256> table{};
  for (unsigned set = 0; set < 256; ++set) {
    unsigned n = 0;
    for (std::uint8_t bit = 0; bit < 8; ++bit) {
      if ((set >> bit) & 1u) table[set][n++] = bit;
    }
  }
  return table;
}();

__attribute__((target("avx2"))) inline __m256d pixelAsDoubles(const std::uint8_t* p) {
  std::int32_t raw = 0;
  __builtin_memcpy(&raw, p, 4);
  return _mm256_cvtepi32_pd(_mm_cvtepu8_epi32(_mm_cvtsi32_si128(raw)));
}

// The double formula for all four channels of one output pixel, each channel
// the same sequence of IEEE products and sums as exactChannel's (no fused
// multiply-add), then rounded as lround rounds. Inlined into the vector loop: a
// call out of it would cost a state transition and the reload of every
// constant register per tie.
__attribute__((target("avx2"))) inline void tiePixel(const std::uint8_t* top,
                                                     const std::uint8_t* bottom, const Tap& column,
                                                     const Tap& row, std::uint8_t* dst) {
  const std::size_t x0 = std::size_t{column.i0} * 4, x1 = std::size_t{column.i1} * 4;
  const __m256d w0 = _mm256_set1_pd(column.oneMinusF), w1 = _mm256_set1_pd(column.f);
  const __m256d a = _mm256_add_pd(_mm256_mul_pd(w0, pixelAsDoubles(top + x0)),
                                  _mm256_mul_pd(w1, pixelAsDoubles(top + x1)));
  const __m256d b = _mm256_add_pd(_mm256_mul_pd(w0, pixelAsDoubles(bottom + x0)),
                                  _mm256_mul_pd(w1, pixelAsDoubles(bottom + x1)));
  const __m256d r = _mm256_add_pd(_mm256_mul_pd(_mm256_set1_pd(row.oneMinusF), a),
                                  _mm256_mul_pd(_mm256_set1_pd(row.f), b));
  const __m256d t = _mm256_round_pd(r, _MM_FROUND_TO_ZERO | _MM_FROUND_NO_EXC);
  const __m256d up = _mm256_and_pd(
      _mm256_cmp_pd(_mm256_sub_pd(r, t), _mm256_set1_pd(0.5), _CMP_GE_OQ), _mm256_set1_pd(1.0));
  const __m128i ints = _mm256_cvttpd_epi32(_mm256_add_pd(t, up));
  const __m128i bytes = _mm_packus_epi16(_mm_packs_epi32(ints, ints), ints);
  const std::int32_t four = _mm_cvtsi128_si32(bytes);
  __builtin_memcpy(dst, &four, 4);
}

template <bool kCheckTies>
__attribute__((target("avx2"))) void horizontalRow(const DesktopFrame& image, const Plan& plan,
                                                   const std::vector<Tap>& columns, const Tap& row,
                                                   bool rowExact, const std::int16_t* v,
                                                   std::uint32_t width, const std::uint8_t* nextTop,
                                                   const std::uint8_t* nextBottom,
                                                   std::uint32_t* ties, std::uint8_t* out) {
  std::uint32_t tieCount = 0;
  const std::size_t pitch = image.pitch;
  const std::uint8_t* top = image.pixels.data() + pitch * row.i0;
  const std::uint8_t* bottom = image.pixels.data() + pitch * row.i1;
  const __m256i half = _mm256_set1_epi16(static_cast<short>(plan.k / 2));
  const __m256i magic = _mm256_set1_epi16(static_cast<short>(plan.divider.magic));
  const __m128i shift = _mm_cvtsi32_si128(plan.divider.shift);
  const __m256i k = _mm256_set1_epi16(static_cast<short>(plan.k));
  const __m256i allPixels = _mm256_set1_epi16(-1);
  const __m256i order = _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7);
  std::uint32_t x = 0;
  for (; x + 8 <= width; x += 8) {
    const std::int16_t* w = plan.columnWeights.data() + std::size_t{x} * 8;
    // The vertical pass of the next row is bound by memory: fetch its source
    // lines while this row's arithmetic runs.
    const std::size_t ahead = std::size_t{columns[x].i0} * 4;
    _mm_prefetch(reinterpret_cast<const char*>(nextTop + ahead), _MM_HINT_T0);
    _mm_prefetch(reinterpret_cast<const char*>(nextBottom + ahead), _MM_HINT_T0);
    const __m256i n01 = pairSums(v, columns[x].i0, columns[x + 1].i0, w);
    const __m256i n23 = pairSums(v, columns[x + 2].i0, columns[x + 3].i0, w + 16);
    const __m256i n45 = pairSums(v, columns[x + 4].i0, columns[x + 5].i0, w + 32);
    const __m256i n67 = pairSums(v, columns[x + 6].i0, columns[x + 7].i0, w + 48);
    // N <= 255 K < 2^15: the packs keep it whole.
    const __m256i first = _mm256_add_epi16(_mm256_packus_epi32(n01, n23), half);
    const __m256i second = _mm256_add_epi16(_mm256_packus_epi32(n45, n67), half);
    const __m256i q1 = _mm256_srl_epi16(_mm256_mulhi_epu16(first, magic), shift);
    const __m256i q2 = _mm256_srl_epi16(_mm256_mulhi_epu16(second, magic), shift);
    std::uint8_t* dst = out + std::size_t{x} * 4;
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(dst),
                        _mm256_permutevar8x32_epi32(_mm256_packus_epi16(q1, q2), order));
    if constexpr (kCheckTies) {
      const std::uint16_t* inexact = plan.inexactColumns.data() + std::size_t{x} * 4;
      const __m256i mask1 = rowExact ? loadu(inexact) : allPixels;
      const __m256i mask2 = rowExact ? loadu(inexact + 16) : allPixels;
      const __m256i zero = _mm256_setzero_si256();
      const __m256i tie1 = _mm256_and_si256(
          mask1, _mm256_cmpeq_epi16(_mm256_sub_epi16(first, _mm256_mullo_epi16(q1, k)), zero));
      const __m256i tie2 = _mm256_and_si256(
          mask2, _mm256_cmpeq_epi16(_mm256_sub_epi16(second, _mm256_mullo_epi16(q2, k)), zero));
      // Tied words in output pixel order, then one bit per pixel with a tie.
      const __m256i tiedBytes = _mm256_permutevar8x32_epi32(_mm256_packs_epi16(tie1, tie2), order);
      const unsigned tiedPixels = ~static_cast<unsigned>(_mm256_movemask_ps(
                                      _mm256_castsi256_ps(_mm256_cmpeq_epi32(tiedBytes, zero)))) &
                                  0xFFu;
      // Appended without a branch: how many pixels of a group tie is as random
      // as the picture, and mispredictions would cost more than the ties.
      const __m256i indices = _mm256_add_epi32(
          _mm256_cvtepu8_epi32(
              _mm_loadl_epi64(reinterpret_cast<const __m128i*>(kSetBits[tiedPixels].data()))),
          _mm256_set1_epi32(static_cast<int>(x)));
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(ties + tieCount), indices);
      tieCount += static_cast<std::uint32_t>(__builtin_popcount(tiedPixels));
    }
  }
  // Each tied pixel is recomputed whole (its untied channels come out the same).
  for (std::uint32_t i = 0; i < tieCount; ++i) {
    tiePixel(top, bottom, columns[ties[i]], row, out + std::size_t{ties[i]} * 4);
  }
  for (; x < width; ++x) {
    for (int c = 0; c < 4; ++c)
      out[std::size_t{x} * 4 + c] = exactChannel(image, columns[x], row, c);
  }
}

// Exactly half the size on both axes: every weight is 1/2 in double, so the
// formula is the exact mean of each 2x2 block rounded half up,
// (a + b + c + d + 2) >> 2, formed straight from the source bytes.
__attribute__((target("avx2"))) void halveRow(const std::uint8_t* top, const std::uint8_t* bottom,
                                              const std::uint8_t* nextTop, std::uint32_t width,
                                              std::uint8_t* out) {
  // Per 128-bit half (4 source pixels): the two pixels of each block side by
  // side per channel, so one multiply-add with ones sums them.
  const __m256i pairUp = _mm256_setr_epi8(0, 4, 1, 5, 2, 6, 3, 7, 8, 12, 9, 13, 10, 14, 11, 15, 0,
                                          4, 1, 5, 2, 6, 3, 7, 8, 12, 9, 13, 10, 14, 11, 15);
  const __m256i ones = _mm256_set1_epi8(1);
  const __m256i two = _mm256_set1_epi16(2);
  const auto blockSums = [&](std::size_t at) __attribute__((target("avx2"))) {
    const __m256i t = _mm256_maddubs_epi16(_mm256_shuffle_epi8(loadu(top + at), pairUp), ones);
    const __m256i b = _mm256_maddubs_epi16(_mm256_shuffle_epi8(loadu(bottom + at), pairUp), ones);
    return _mm256_srli_epi16(_mm256_add_epi16(_mm256_add_epi16(t, b), two), 2);
  };
  std::uint32_t x = 0;
  for (; x + 8 <= width; x += 8) {
    const std::size_t at = std::size_t{x} * 8;
    _mm_prefetch(reinterpret_cast<const char*>(nextTop + at), _MM_HINT_T0);
    // Output pixels 0 1 | 2 3 and 4 5 | 6 7 per half; the pack interleaves the
    // halves as 0 1 4 5 | 2 3 6 7.
    const __m256i packed = _mm256_packus_epi16(blockSums(at), blockSums(at + 32));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + std::size_t{x} * 4),
                        _mm256_permute4x64_epi64(packed, _MM_SHUFFLE(3, 1, 2, 0)));
  }
  for (; x < width; ++x) {
    for (std::size_t c = 0; c < 4; ++c) {
      const std::size_t at = std::size_t{x} * 8 + c;
      out[std::size_t{x} * 4 + c] =
          static_cast<std::uint8_t>((top[at] + top[at + 4] + bottom[at] + bottom[at + 4] + 2) >> 2);
    }
  }
}

}  // namespace

Divider dividerFor(std::uint32_t k) {
  Divider d;
  for (int shift = 0; shift < 16; ++shift) {
    const std::uint32_t magic = ((1u << (16 + shift)) + k - 1) / k;
    if (magic > 0xFFFF) break;
    bool exact = true;
    for (std::uint32_t x = 0; x < 32768 && exact; ++x)
      exact = ((x * magic) >> 16 >> shift) == x / k;
    if (exact) {
      d.magic = static_cast<std::uint16_t>(magic);
      d.shift = shift;
      return d;
    }
  }
  return d;
}

namespace {

const Divider& cachedDivider(std::uint32_t k) {
  static const std::array<Divider, kMaxProduct + 1> table = [] {
    std::array<Divider, kMaxProduct + 1> t{};
    for (std::uint32_t even = 2; even <= kMaxProduct; even += 2) t[even] = dividerFor(even);
    return t;
  }();
  return table[k];
}

}  // namespace

bool scaleRational(const DesktopFrame& image, VideoSize target, const std::vector<Tap>& columns,
                   const std::vector<Tap>& rows, std::uint8_t* out, RationalKernel kernel) {
  if (!__builtin_cpu_supports("avx2")) return false;
  std::optional<Axis> columnAxis = rationalAxis(columns, image.width, target.width);
  if (!columnAxis) return false;
  std::optional<Axis> rowAxis = rationalAxis(rows, image.height, target.height);
  if (!rowAxis) return false;
  Plan plan;
  plan.k = columnAxis->denominator * rowAxis->denominator;
  if (plan.k > kMaxProduct) return false;
  plan.divider = cachedDivider(plan.k);
  if (plan.divider.magic == 0) return false;
  plan.columns = std::move(*columnAxis);
  plan.rows = std::move(*rowAxis);

  const std::uint32_t width = target.width;
  const std::size_t pitch = image.pitch;
  // The AVX-512 kernel first: at 2:1 too it measured a little faster than the
  // 2x2 mean, which its exact weights of 1/2 make it compute.
  if (kernel != RationalKernel::Avx2 &&
      scalePeriodicAvx512(image, target, columns, rows, plan.columns, plan.rows, plan.divider,
                          out)) {
    return true;
  }
  if (kernel == RationalKernel::Avx512) return false;
  if (image.width == 2 * width && image.height == 2 * target.height && plan.columns.allExact &&
      plan.rows.allExact) {
    for (std::uint32_t y = 0; y < target.height; ++y) {
      const std::uint8_t* top = image.pixels.data() + pitch * 2 * y;
      const std::uint8_t* nextTop = y + 1 < target.height ? top + 2 * pitch : top;
      halveRow(top, top + pitch, nextTop, width, out + std::size_t{width} * 4 * y);
    }
    return true;
  }
  plan.columnWeights.resize(std::size_t{width} * 8);
  for (std::uint32_t x = 0; x < width; ++x) {
    const auto m = static_cast<std::int16_t>(plan.columns.numerator[x]);
    const auto rest = static_cast<std::int16_t>(plan.columns.denominator - m);
    for (int c = 0; c < 4; ++c) {
      plan.columnWeights[std::size_t{x} * 8 + 2 * c] = rest;
      plan.columnWeights[std::size_t{x} * 8 + 2 * c + 1] = m;
    }
  }
  plan.inexactColumns.assign(std::size_t{width} * 4, 0);
  for (std::uint32_t g = 0; g + 8 <= width; g += 8) {
    for (int word = 0; word < 32; ++word) {
      const int part = word / 16, w = word % 16;
      const std::uint32_t pixel = g + 4 * part + packedPixel(w);
      if (!plan.columns.exact[pixel]) plan.inexactColumns[std::size_t{g} * 4 + word] = 0xFFFF;
    }
  }

  // One source row of vertical sums plus one pixel of zeros: the last column's
  // i0 + 1 is read with weight 0 when i1 was clamped to i0.
  const std::uint32_t rowBytes = image.width * 4;
  std::vector<std::int16_t> v(std::size_t{rowBytes} + 8, 0);
  // Pixels of one row whose value is a tie the integers cannot decide; each
  // group stores 8 candidates, so 8 spare entries.
  std::vector<std::uint32_t> ties(std::size_t{width} + 8);
  for (std::uint32_t y = 0; y < target.height; ++y) {
    const Tap& row = rows[y];
    const std::uint8_t m = plan.rows.numerator[y];
    verticalRow(image.pixels.data() + pitch * row.i0, image.pixels.data() + pitch * row.i1,
                rowBytes, static_cast<std::uint8_t>(plan.rows.denominator - m), m, v.data());
    std::uint8_t* dst = out + std::size_t{width} * 4 * y;
    const bool rowExact = plan.rows.exact[y] != 0;
    const Tap& next = rows[y + 1 < target.height ? y + 1 : y];
    const std::uint8_t* nextTop = image.pixels.data() + pitch * next.i0;
    const std::uint8_t* nextBottom = image.pixels.data() + pitch * next.i1;
    if (rowExact && plan.columns.allExact) {
      horizontalRow<false>(image, plan, columns, row, rowExact, v.data(), width, nextTop,
                           nextBottom, ties.data(), dst);
    } else {
      horizontalRow<true>(image, plan, columns, row, rowExact, v.data(), width, nextTop, nextBottom,
                          ties.data(), dst);
    }
  }
  return true;
}

}  // namespace lumaro::remote::scale_detail
