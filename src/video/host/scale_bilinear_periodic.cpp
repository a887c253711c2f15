#include <immintrin.h>

#include <array>
#include <cmath>
#include <cstring>
#include <optional>

#include "video/host/scale_bilinear_rational.h"

// The integer route of scale_bilinear_rational.cpp (see there why it is exact)
// without a gather per output pixel. When source / target = P / Q, the taps of
// output columns x and x + Q are the same shape P source pixels further on, so
// a step of 8 output pixels (32 channel words) reads one 64-byte window of each
// source row and places the bytes of its pairs with one fixed byte permutation
// per step phase. The row and column weights fold into two byte vectors per
// phase and row weight, so one multiply-add per source row gives
//   N = (Dy - My) ((Dx - Mx) T0 + Mx T1) + My ((Dx - Mx) B0 + Mx B1)
// per channel, rounded by a multiply-high as the other kernel does.
//
// Ties the integers cannot decide (about one channel in twenty on noise)
// are collected per row as candidates (their pairs and output positions) and
// decided afterwards, 32 at a time, by the sign of the first-order error of
// the double weights (see "Deciding a tie" below); the few that test leaves
// open are decided eight at a time by the double formula itself, with the
// same IEEE products and sums and explicit round-to-nearest operations, which
// the compiler may not fuse.

// GCC 12's AVX-512 headers start several intrinsics from a deliberately
// undefined vector, which its flow analysis reports as uninitialised (clang
// has no such warning).
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif

namespace lumaro::remote::scale_detail {

namespace {

constexpr std::uint32_t kPixelsPerStep = 8;
constexpr std::uint32_t kMaxPeriod = 24;
// Row weight tables: (Dy + 1) x period x 2 vectors at most.
constexpr std::uint32_t kMaxTables = 512;

using Bytes64 = std::array<std::uint8_t, 64>;
constexpr std::int16_t kUnknownError = -32768;

struct Plan {
  std::uint32_t steps = 0;
  std::uint32_t period = 0;
  std::uint32_t maskedFrom = 0;         // steps from here on load their window masked
  std::vector<std::uint32_t> base;      // per step: first source pixel of its window
  std::vector<std::uint64_t> loadMask;  // per step: the bytes of its window inside the row
  std::vector<std::uint32_t> inexact;   // per step: lanes whose column weights are inexact
  std::vector<Bytes64> control;         // per phase: source byte of each pair byte
  // [(row numerator * period + phase) * 2 + {top, bottom}]: the byte weights.
  std::vector<Bytes64> weights;
  std::vector<double> columnF, columnOneMinusF;
  // Per output column: its first-order weight error ex in units of 2^-52
  // (see deciding ties below) or kUnknownError in the low word, and its byte
  // weights (Dx - Mx, Mx) in the high word.
  std::vector<std::uint32_t> columnTest;
};

// The first-order weight error of one tap: e = D * f - M where f is the
// double weight of i1 and M / D its exact value, in units of 2^-52, when
// 1 - f errs by exactly -e (so both weights' errors are e / D and -e / D) and
// e is such a whole number of at most 15 bits.
std::optional<std::int16_t> firstOrderError(const Tap& t, std::uint32_t denominator,
                                            std::uint32_t numerator) {
  // D * f and D * (1 - f) have at most 59 significant bits: exact in long double,
  // and so are their differences from the nearby whole numbers.
  const long double e1 = static_cast<long double>(denominator) * t.f - numerator;
  const long double e0 =
      static_cast<long double>(denominator) * t.oneMinusF - (denominator - numerator);
  if (e0 != -e1) return std::nullopt;
  const long double units = e1 * 0x1p52L;
  if (!(std::fabs(units) <= 32767)) return std::nullopt;  // never kUnknownError
  const auto whole = static_cast<std::int16_t>(units);
  if (whole != units) return std::nullopt;
  return whole;
}

bool makePlan(const std::vector<Tap>& columns, const RationalAxis& columnAxis,
              const RationalAxis& rowAxis, std::uint32_t sourceWidth, Plan& plan) {
  const std::uint32_t width = static_cast<std::uint32_t>(columns.size());
  // Output positions are kept in 16-bit lanes.
  if (std::size_t{width} * 4 >= 65536) return false;
  plan.steps = width / kPixelsPerStep;
  const std::uint32_t dx = columnAxis.denominator, dy = rowAxis.denominator;
  // The folded weights are signed bytes in the multiply-add.
  if (dx * dy > 127) return false;
  std::vector<Bytes64> control(plan.steps), columnWeights(plan.steps);
  plan.base.resize(plan.steps);
  plan.loadMask.resize(plan.steps);
  plan.inexact.resize(plan.steps);
  const std::uint32_t rowBytes = sourceWidth * 4;
  plan.maskedFrom = plan.steps;
  for (std::uint32_t s = 0; s < plan.steps; ++s) {
    const std::uint32_t first = s * kPixelsPerStep;
    const std::uint32_t base = columns[first].i0;
    plan.base[s] = base;
    std::uint32_t inexact = 0;
    for (std::uint32_t lane = 0; lane < 32; ++lane) {
      const std::uint32_t x = first + lane / 4, channel = lane % 4;
      const Tap& t = columns[x];
      if (t.i0 < base || t.i1 >= base + 16) return false;
      control[s][2 * lane] = static_cast<std::uint8_t>((t.i0 - base) * 4 + channel);
      control[s][2 * lane + 1] = static_cast<std::uint8_t>((t.i1 - base) * 4 + channel);
      const std::uint8_t m = columnAxis.numerator[x];
      columnWeights[s][2 * lane] = static_cast<std::uint8_t>(dx - m);
      columnWeights[s][2 * lane + 1] = m;
      if (!columnAxis.exact[x]) inexact |= 1u << lane;
    }
    plan.inexact[s] = inexact;
    const std::uint32_t inRow = rowBytes - base * 4;
    plan.loadMask[s] = inRow >= 64 ? ~std::uint64_t{0} : (std::uint64_t{1} << inRow) - 1;
    if (inRow < 64 && plan.maskedFrom == plan.steps) plan.maskedFrom = s;
  }
  if (plan.steps == 0) return false;
  for (std::uint32_t p = 1; p <= kMaxPeriod && p <= plan.steps; ++p) {
    bool repeats = true;
    for (std::uint32_t s = p; s < plan.steps && repeats; ++s) {
      repeats = control[s] == control[s % p] && columnWeights[s] == columnWeights[s % p];
    }
    if (repeats) {
      plan.period = p;
      break;
    }
  }
  if (plan.period == 0 || (dy + 1) * plan.period * 2 > kMaxTables) return false;
  plan.control.assign(control.begin(), control.begin() + plan.period);
  std::vector<std::int16_t> errors(plan.steps * kPixelsPerStep);
  for (std::uint32_t x = 0; x < errors.size(); ++x)
    errors[x] = firstOrderError(columns[x], dx, columnAxis.numerator[x]).value_or(kUnknownError);
  plan.columnTest.resize(errors.size());
  for (std::uint32_t x = 0; x < errors.size(); ++x) {
    const std::uint32_t m = columnAxis.numerator[x];
    plan.columnTest[x] = static_cast<std::uint16_t>(errors[x]) | ((dx - m) << 16) | (m << 24);
  }
  plan.weights.resize(std::size_t{dy + 1} * plan.period * 2);
  for (std::uint32_t my = 0; my <= dy; ++my) {
    for (std::uint32_t phase = 0; phase < plan.period; ++phase) {
      Bytes64& top = plan.weights[(std::size_t{my} * plan.period + phase) * 2];
      Bytes64& bottom = plan.weights[(std::size_t{my} * plan.period + phase) * 2 + 1];
      for (int i = 0; i < 64; ++i) {
        top[i] = static_cast<std::uint8_t>((dy - my) * columnWeights[phase][i]);
        bottom[i] = static_cast<std::uint8_t>(my * columnWeights[phase][i]);
      }
    }
  }
  plan.columnF.resize(width);
  plan.columnOneMinusF.resize(width);
  for (std::uint32_t x = 0; x < width; ++x) {
    plan.columnF[x] = columns[x].f;
    plan.columnOneMinusF[x] = columns[x].oneMinusF;
  }
  return true;
}

#define LUMARO_AVX512 \
  __attribute__((target("avx512f,avx512bw,avx512vl,avx512vbmi,avx512vbmi2,bmi,bmi2,popcnt")))

// Ties of one row, compacted: per tied channel its two source pairs (low byte
// i0, high byte i1), the rounded-up byte and its position in the output row.
struct Ties {
  std::vector<std::uint16_t> top, bottom, rounded, position;
  std::uint32_t count = 0;
};

// Ties of one row before the first-order test: their pairs and output
// positions (the column's error and weights are looked up by position).
struct Candidates {
  std::vector<std::uint16_t> top, bottom, position;
  std::uint32_t count = 0;
};

LUMARO_AVX512 inline __m512d lowBytes(__m128i words) {
  return _mm512_cvtepi32_pd(
      _mm256_and_si256(_mm256_cvtepu16_epi32(words), _mm256_set1_epi32(0xFF)));
}
LUMARO_AVX512 inline __m512d highBytes(__m128i words) {
  return _mm512_cvtepi32_pd(_mm256_srli_epi32(_mm256_cvtepu16_epi32(words), 8));
}
LUMARO_AVX512 inline __m512d mul(__m512d a, __m512d b) {
  return _mm512_mul_round_pd(a, b, _MM_FROUND_TO_NEAREST_INT | _MM_FROUND_NO_EXC);
}
LUMARO_AVX512 inline __m512d add(__m512d a, __m512d b) {
  return _mm512_add_round_pd(a, b, _MM_FROUND_TO_NEAREST_INT | _MM_FROUND_NO_EXC);
}

// A tie's exact value is n + 1/2 and the integers stored n + 1; the double
// formula lies within 2^-18 of it, so it gives n + 1 exactly when it is at
// least n + 1/2 (lround rounds halves away from zero), and n otherwise.
LUMARO_AVX512 void decideTies(const Ties& ties, const Plan& plan, const Tap& row,
                              std::uint8_t* out) {
  const __m512d oneMinusFy = _mm512_set1_pd(row.oneMinusF), fy = _mm512_set1_pd(row.f);
  const __m512d half = _mm512_set1_pd(0.5);
  for (std::uint32_t i = 0; i < ties.count; i += 8) {
    const std::uint32_t left = ties.count - i;
    const __mmask8 valid = left >= 8 ? __mmask8{0xFF} : static_cast<__mmask8>((1u << left) - 1);
    const auto load = [&](const std::vector<std::uint16_t>& v) LUMARO_AVX512 {
      return _mm_loadu_si128(reinterpret_cast<const __m128i*>(v.data() + i));
    };
    const __m128i top = load(ties.top), bottom = load(ties.bottom);
    const __m128i position = load(ties.position);
    const __m256i column = _mm256_srli_epi32(_mm256_cvtepu16_epi32(position), 2);
    const __m512d fx =
        _mm512_mask_i32gather_pd(_mm512_setzero_pd(), valid, column, plan.columnF.data(), 8);
    const __m512d oneMinusFx = _mm512_mask_i32gather_pd(_mm512_setzero_pd(), valid, column,
                                                        plan.columnOneMinusF.data(), 8);
    const __m512d a = add(mul(oneMinusFx, lowBytes(top)), mul(fx, highBytes(top)));
    const __m512d b = add(mul(oneMinusFx, lowBytes(bottom)), mul(fx, highBytes(bottom)));
    const __m512d r = add(mul(oneMinusFy, a), mul(fy, b));
    const __m512d threshold =
        _mm512_sub_pd(_mm512_cvtepi32_pd(_mm256_cvtepu16_epi32(load(ties.rounded))), half);
    unsigned down = static_cast<unsigned>(_mm512_mask_cmp_pd_mask(valid, r, threshold, _CMP_LT_OQ));
    while (down != 0) {
      out[ties.position[i + static_cast<std::uint32_t>(__builtin_ctz(down))]] -= 1;
      down &= down - 1;
    }
  }
}

// What every step of one output row shares.
struct RowState {
  const std::uint8_t* top;
  const std::uint8_t* bottom;
  const std::uint8_t* nextTop;  // the source rows of the next output row
  const std::uint8_t* nextBottom;
  const Bytes64* weights;       // the row's folded weights, per phase
  __mmask32 eligible;           // all lanes, or with exact row weights none beyond the column's
  __mmask32 errorKnown;         // all lanes when the row's first-order error is known, else none
  __m512i rowDifference;        // per pair (-(Dy - My), Dy - My) for the top row
  __m512i rowDifferenceBottom;  // (-My, My)
  __m512i rowError;             // ey in units of 2^-52 per word
  __m512i threshold;            // K * 385 per word
  __m512i negativeThreshold;    // -K * 385
};

struct Constants {
  __m512i half, magic, k;
  __m128i shift;
};

// Deciding a tie without the double formula. With double weights
// W + E / D per tap (W and E for i0 and i1 of a column, D the denominator),
// K times the formula's exact real value is
//   sum P(i, j) (Wy_i + Ey_i) (Wx_j + Ex_j) = N + S + sum P(i, j) Ey_i Ex_j,
// S = sum P(i, j) (Wy_i Ex_j + Ey_i Wx_j). Where Ex_0 = -Ex_1 = -ex and
// Ey_0 = -Ey_1 = -ey (firstOrderError checks it),
//   S = ex (C1 - C0) + ey (R1 - R0),
// C_j = Wy_0 P(0, j) + Wy_1 P(1, j) the vertical sums and R_i the horizontal
// ones. The double computation itself strays from the exact real value by at
// most six roundings of values below 256, 6 * 2^-46 (each product and sum;
// the row weights sum to 1 within 2^-52), and the last term is below 2^-60.
// So for a tie (N = K (n + 1/2)), whenever |S| > K * 6.01 * 2^-46 + 2^-60,
// i.e. |S| * 2^52 > K * 385, the formula lands on the side of n + 1/2
// that S gives: n + 1 when S > 0, n when S < 0 (the test below is
// |S| * 2^52 > K * 385 on whole numbers). Only the remaining ties (S
// small, as where both weights are exact) need the double formula itself.
template <bool kMasked, bool kBranchless>
LUMARO_AVX512 inline void step(const Plan& plan, std::uint32_t s, std::uint32_t phase,
                               const RowState& row, const Constants& c, Candidates& candidates,
                               std::uint8_t* out) {
  const std::size_t at = std::size_t{plan.base[s]} * 4;
  __m512i t, b;
  if constexpr (kMasked) {
    t = _mm512_maskz_loadu_epi8(plan.loadMask[s], row.top + at);
    b = _mm512_maskz_loadu_epi8(plan.loadMask[s], row.bottom + at);
  } else {
    t = _mm512_loadu_si512(row.top + at);
    b = _mm512_loadu_si512(row.bottom + at);
  }
  // The kernel waits on memory more than on arithmetic: fetch the next output
  // row's source lines while this row's work runs.
  _mm_prefetch(reinterpret_cast<const char*>(row.nextTop + at), _MM_HINT_T0);
  _mm_prefetch(reinterpret_cast<const char*>(row.nextBottom + at), _MM_HINT_T0);
  const __m512i control = _mm512_loadu_si512(plan.control[phase].data());
  const __m512i tp = _mm512_permutexvar_epi8(control, t);
  const __m512i bp = _mm512_permutexvar_epi8(control, b);
  // N <= 255 K < 2^15: neither the multiply-adds nor the sum saturate.
  const __m512i n = _mm512_add_epi16(
      _mm512_add_epi16(
          _mm512_maddubs_epi16(tp, _mm512_loadu_si512(row.weights[phase * 2].data())),
          _mm512_maddubs_epi16(bp, _mm512_loadu_si512(row.weights[phase * 2 + 1].data()))),
      c.half);
  const __m512i q = _mm512_srl_epi16(_mm512_mulhi_epu16(n, c.magic), c.shift);
  const __mmask32 tied = _mm512_mask_cmpeq_epi16_mask(
      _cvtu32_mask32(plan.inexact[s]) | row.eligible, _mm512_mullo_epi16(q, c.k), n);
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + std::size_t{s} * 32),
                      _mm512_cvtepi16_epi8(q));
  if (kBranchless || tied != 0) {
    const std::uint32_t count = candidates.count;
    const __m512i position = _mm512_add_epi16(
        _mm512_set1_epi16(static_cast<short>(s * 32)),
        _mm512_set_epi16(31, 30, 29, 28, 27, 26, 25, 24, 23, 22, 21, 20, 19, 18, 17, 16, 15, 14, 13,
                         12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1, 0));
    const auto keep = [&](std::vector<std::uint16_t>& to, __m512i v) LUMARO_AVX512 {
      _mm512_storeu_si512(to.data() + count, _mm512_maskz_compress_epi16(tied, v));
    };
    keep(candidates.top, tp);
    keep(candidates.bottom, bp);
    keep(candidates.position, position);
    candidates.count = count + static_cast<std::uint32_t>(__builtin_popcount(tied));
  }
}

// The first-order test on a row's candidates, 32 at a time: those it decides
// downwards lose one, those it cannot decide go on to the double formula.
LUMARO_AVX512 void decideCandidates(const Candidates& candidates, const Plan& plan,
                                    const RowState& row, Ties& open, std::uint8_t* out) {
  open.count = 0;
  const __m512i unknown = _mm512_set1_epi16(kUnknownError);
  for (std::uint32_t i = 0; i < candidates.count; i += 32) {
    const std::uint32_t left = candidates.count - i;
    const __mmask32 valid = left >= 32 ? ~__mmask32{0} : static_cast<__mmask32>((1u << left) - 1);
    const auto load = [&](const std::vector<std::uint16_t>& v)
                          LUMARO_AVX512 { return _mm512_loadu_si512(v.data() + i); };
    const __m512i tp = load(candidates.top), bp = load(candidates.bottom);
    const __m512i position = load(candidates.position);
    // Each candidate's column test word, gathered 16 at a time.
    const auto columnTests = [&](__m256i positions, __mmask16 lanes) LUMARO_AVX512 {
      return _mm512_mask_i32gather_epi32(_mm512_setzero_si512(), lanes,
                                         _mm512_srli_epi32(_mm512_cvtepu16_epi32(positions), 2),
                                         plan.columnTest.data(), 4);
    };
    const __m512i testsLow =
        columnTests(_mm512_castsi512_si256(position), static_cast<__mmask16>(valid));
    const __m512i testsHigh =
        columnTests(_mm512_extracti64x4_epi64(position, 1), static_cast<__mmask16>(valid >> 16));
    const __m512i error =
        _mm512_inserti64x4(_mm512_castsi256_si512(_mm512_cvtepi32_epi16(testsLow)),
                           _mm512_cvtepi32_epi16(testsHigh), 1);
    const __m512i weights = _mm512_inserti64x4(
        _mm512_castsi256_si512(_mm512_cvtepi32_epi16(_mm512_srli_epi32(testsLow, 16))),
        _mm512_cvtepi32_epi16(_mm512_srli_epi32(testsHigh, 16)), 1);
    // C1 - C0 and R1 - R0 are within 255 * D: no saturation.
    const __m512i c10 = _mm512_add_epi16(_mm512_maddubs_epi16(tp, row.rowDifference),
                                         _mm512_maddubs_epi16(bp, row.rowDifferenceBottom));
    const __m512i r10 =
        _mm512_sub_epi16(_mm512_maddubs_epi16(bp, weights), _mm512_maddubs_epi16(tp, weights));
    const __m512i sLow = _mm512_madd_epi16(_mm512_unpacklo_epi16(c10, r10),
                                           _mm512_unpacklo_epi16(error, row.rowError));
    const __m512i sHigh = _mm512_madd_epi16(_mm512_unpackhi_epi16(c10, r10),
                                            _mm512_unpackhi_epi16(error, row.rowError));
    // The pack returns the lanes to their order; saturation keeps the sign
    // and keeps |S| above the threshold (below 2^15) where it was.
    const __m512i sums = _mm512_packs_epi32(sLow, sHigh);
    const __mmask32 known = _mm512_mask_cmpneq_epi16_mask(valid & row.errorKnown, error, unknown);
    const __mmask32 below = _mm512_mask_cmplt_epi16_mask(known, sums, row.negativeThreshold);
    const __mmask32 decided = below | _mm512_mask_cmpgt_epi16_mask(known, sums, row.threshold);
    for (std::uint32_t down = below; down != 0; down &= down - 1) {
      out[candidates.position[i + static_cast<std::uint32_t>(__builtin_ctz(down))]] -= 1;
    }
    const __mmask32 undecided = valid & ~decided;
    const std::uint32_t count = open.count;
    _mm512_storeu_si512(open.top.data() + count, _mm512_maskz_compress_epi16(undecided, tp));
    _mm512_storeu_si512(open.bottom.data() + count, _mm512_maskz_compress_epi16(undecided, bp));
    _mm512_storeu_si512(open.position.data() + count,
                        _mm512_maskz_compress_epi16(undecided, position));
    open.count = count + static_cast<std::uint32_t>(__builtin_popcount(undecided));
  }
  for (std::uint32_t i = 0; i < open.count; ++i) open.rounded[i] = out[open.position[i]];
}

// Byte weights (-w, w) per pair: w times the second byte less the first.
LUMARO_AVX512 inline __m512i differencePair(std::uint32_t w) {
  return _mm512_set1_epi16(
      static_cast<short>(static_cast<std::uint8_t>(-static_cast<int>(w)) | (w << 8)));
}

template <bool kBranchless>
LUMARO_AVX512 inline void stepsOfRow(const Plan& plan, const RowState& row, const Constants& c,
                                     Candidates& candidates, std::uint8_t* dst) {
  std::uint32_t phase = 0;
  std::uint32_t s = 0;
  for (; s < plan.maskedFrom; ++s) {
    step<false, kBranchless>(plan, s, phase, row, c, candidates, dst);
    if (++phase == plan.period) phase = 0;
  }
  for (; s < plan.steps; ++s) {
    step<true, kBranchless>(plan, s, phase, row, c, candidates, dst);
    if (++phase == plan.period) phase = 0;
  }
}

LUMARO_AVX512 void scaleRows(const DesktopFrame& image, VideoSize target,
                             const std::vector<Tap>& columns, const std::vector<Tap>& rows,
                             const RationalAxis& rowAxis, const Plan& plan, std::uint32_t kValue,
                             const Divider& divider, std::uint8_t* out) {
  const std::uint32_t width = target.width;
  const std::size_t pitch = image.pitch;
  Constants c;
  c.half = _mm512_set1_epi16(static_cast<short>(kValue / 2));
  c.magic = _mm512_set1_epi16(static_cast<short>(divider.magic));
  c.shift = _mm_cvtsi32_si128(divider.shift);
  c.k = _mm512_set1_epi16(static_cast<short>(kValue));
  const std::uint32_t dy = rowAxis.denominator;
  Ties ties;
  Candidates candidates;
  // Each step stores 32 entries from the current count.
  for (auto* v : {&ties.top, &ties.bottom, &ties.rounded, &ties.position, &candidates.top,
                  &candidates.bottom, &candidates.position})
    v->resize(std::size_t{width} * 4 + 32);
  for (std::uint32_t y = 0; y < target.height; ++y) {
    const Tap& tap = rows[y];
    const std::uint32_t my = rowAxis.numerator[y];
    RowState row;
    row.top = image.pixels.data() + pitch * tap.i0;
    row.bottom = image.pixels.data() + pitch * tap.i1;
    const Tap& next = rows[y + 1 < target.height ? y + 1 : y];
    row.nextTop = image.pixels.data() + pitch * next.i0;
    row.nextBottom = image.pixels.data() + pitch * next.i1;
    row.weights = plan.weights.data() + std::size_t{my} * plan.period * 2;
    // With exact row weights only lanes with inexact column weights can round
    // against the integers; otherwise any tie can.
    row.eligible = rowAxis.exact[y] ? 0u : 0xFFFFFFFFu;
    const auto ey = firstOrderError(tap, dy, my);
    // The threshold must stay below the saturation of 16-bit sums.
    row.errorKnown = ey && kValue * 385 < 32767 ? 0xFFFFFFFFu : 0u;
    row.rowDifference = differencePair(dy - my);
    row.rowDifferenceBottom = differencePair(my);
    row.rowError = _mm512_set1_epi16(ey.value_or(0));
    row.threshold = _mm512_set1_epi16(static_cast<short>(kValue * 385));
    row.negativeThreshold = _mm512_set1_epi16(static_cast<short>(-static_cast<int>(kValue) * 385));
    std::uint8_t* dst = out + std::size_t{width} * 4 * y;
    const std::uint32_t previous = candidates.count;
    candidates.count = 0;
    // Noise ties in most steps, where a branch on them would mispredict often;
    // pictures with flat areas and few ties skip the collection instead.
    if (previous * 2 > plan.steps) {
      stepsOfRow<true>(plan, row, c, candidates, dst);
    } else {
      stepsOfRow<false>(plan, row, c, candidates, dst);
    }
    decideCandidates(candidates, plan, row, ties, dst);
    decideTies(ties, plan, tap, dst);
    for (std::uint32_t x = plan.steps * kPixelsPerStep; x < width; ++x) {
      for (int ch = 0; ch < 4; ++ch)
        dst[std::size_t{x} * 4 + ch] = exactChannel(image, columns[x], tap, ch);
    }
  }
}

bool supported() {
  static const bool yes = __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
                          __builtin_cpu_supports("avx512vl") &&
                          __builtin_cpu_supports("avx512vbmi") &&
                          __builtin_cpu_supports("avx512vbmi2") && __builtin_cpu_supports("bmi2") &&
                          __builtin_cpu_supports("popcnt");
  return yes;
}

}  // namespace

bool scalePeriodicAvx512(const DesktopFrame& image, VideoSize target,
                         const std::vector<Tap>& columns, const std::vector<Tap>& rows,
                         const RationalAxis& columnAxis, const RationalAxis& rowAxis,
                         const Divider& divider, std::uint8_t* out) {
  if (!supported()) return false;
  Plan plan;
  if (!makePlan(columns, columnAxis, rowAxis, image.width, plan)) return false;
  scaleRows(image, target, columns, rows, rowAxis, plan,
            columnAxis.denominator * rowAxis.denominator, divider, out);
  return true;
}

}  // namespace lumaro::remote::scale_detail
