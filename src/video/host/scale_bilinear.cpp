/*
 * Shrinks a picture by bilinear sampling at pixel centres. All public entries go through scale,
 * which validates the sizes, copies when they are equal, and builds one tap per output column and
 * row with makeTaps. With Route::Best it first offers the work to scale_detail::scaleRational;
 * otherwise, or when that returns false, a horizontal pass turns each needed source row into
 * doubles held in a two-row cache and a vertical pass blends two cached rows into each output row.
 * The kernel pair, AVX2 or portable, is chosen once per process from the processor.
 */
#include "video/host/scale_bilinear.h"

#include <immintrin.h>

#include <algorithm>
#include <cmath>
#include <stdexcept>

#include "video/host/scale_bilinear_rational.h"

namespace lumaro::remote {

namespace {

using scale_detail::Tap;

// Horizontal pass over one source row: for each output column and channel,
// (1 - fx) * P(x0) + fx * P(x1). Row-major doubles, 4 per output pixel.
using HorizontalPass = void (*)(const std::uint8_t* row, const Tap* taps, std::uint32_t count,
                                double* out);
// Vertical pass: lround((1 - fy) * a + fy * b) per channel, stored as bytes.
using VerticalPass = void (*)(const double* a, const double* b, const Tap& tap,
                              std::uint32_t values, std::uint8_t* out);

// taps[x].i0 and i1 index pixels of this row, so every tap must lie inside it; each output column
// costs two 4-byte reads.
void horizontalPortable(const std::uint8_t* row, const Tap* taps, std::uint32_t count,
                        double* out) {
  for (std::uint32_t x = 0; x < count; ++x) {
    const std::uint8_t* p0 = row + std::size_t{taps[x].i0} * 4;
    const std::uint8_t* p1 = row + std::size_t{taps[x].i1} * 4;
    for (int c = 0; c < 4; ++c) {
      out[std::size_t{x} * 4 + c] = taps[x].oneMinusF * p0[c] + taps[x].f * p1[c];
    }
  }
}

// lround for the non-negative values met here, written so it vectorises: the
// fraction v - trunc(v) is exact below 2^52 and ties round away from zero.
inline std::uint8_t roundHalfAway(double v) {
  // For v >= 0 the cast is floor: v = 2.5 gives t = 2 and fraction 0.5, hence 3, while 2.49 gives
  // 2.
  const auto t = static_cast<std::int32_t>(v);
  return static_cast<std::uint8_t>(t + ((v - t) >= 0.5 ? 1 : 0));
}

void verticalPortable(const double* a, const double* b, const Tap& tap, std::uint32_t values,
                      std::uint8_t* out) {
  const double wa = tap.oneMinusF, wb = tap.f;
  for (std::uint32_t i = 0; i < values; ++i) out[i] = roundHalfAway(wa * a[i] + wb * b[i]);
}

__attribute__((target("avx2"))) void horizontalAvx2(const std::uint8_t* row, const Tap* taps,
                                                    std::uint32_t count, double* out) {
  for (std::uint32_t x = 0; x < count; ++x) {
    std::int32_t raw0, raw1;
    __builtin_memcpy(&raw0, row + std::size_t{taps[x].i0} * 4, 4);
    __builtin_memcpy(&raw1, row + std::size_t{taps[x].i1} * 4, 4);
    // The 4 bytes are zero-extended to four int32 lanes and converted to doubles, giving the same
    // two products and sum as horizontalPortable.
    const __m256d p0 = _mm256_cvtepi32_pd(_mm_cvtepu8_epi32(_mm_cvtsi32_si128(raw0)));
    const __m256d p1 = _mm256_cvtepi32_pd(_mm_cvtepu8_epi32(_mm_cvtsi32_si128(raw1)));
    const __m256d v = _mm256_add_pd(_mm256_mul_pd(_mm256_set1_pd(taps[x].oneMinusF), p0),
                                    _mm256_mul_pd(_mm256_set1_pd(taps[x].f), p1));
    _mm256_storeu_pd(out + std::size_t{x} * 4, v);
  }
}

// roundHalfAway on four lanes: truncate, add 1.0 where the dropped fraction is at least 0.5, then
// convert to int32.
__attribute__((target("avx2"))) inline __m128i round4(__m256d v) {
  const __m256d t = _mm256_round_pd(v, _MM_FROUND_TO_ZERO | _MM_FROUND_NO_EXC);
  const __m256d up = _mm256_and_pd(
      _mm256_cmp_pd(_mm256_sub_pd(v, t), _mm256_set1_pd(0.5), _CMP_GE_OQ), _mm256_set1_pd(1.0));
  return _mm256_cvttpd_epi32(_mm256_add_pd(t, up));
}

__attribute__((target("avx2"))) void verticalAvx2(const double* a, const double* b, const Tap& tap,
                                                  std::uint32_t values, std::uint8_t* out) {
  const __m256d wa = _mm256_set1_pd(tap.oneMinusF), wb = _mm256_set1_pd(tap.f);
  std::uint32_t i = 0;
  // Sixteen values fill one 16-byte store; the 0..15 left over go through verticalPortable.
  for (; i + 16 <= values; i += 16) {
    __m128i r[4];
    for (int k = 0; k < 4; ++k) {
      const __m256d va = _mm256_loadu_pd(a + i + 4 * k);
      const __m256d vb = _mm256_loadu_pd(b + i + 4 * k);
      r[k] = round4(_mm256_add_pd(_mm256_mul_pd(wa, va), _mm256_mul_pd(wb, vb)));
    }
    // Each pack places its first operand's values before its second's, so the 16 bytes come out in
    // order.
    const __m128i words = _mm_packs_epi32(r[0], r[1]);
    const __m128i words2 = _mm_packs_epi32(r[2], r[3]);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), _mm_packus_epi16(words, words2));
  }
  verticalPortable(a + i, b + i, tap, values - i, out + i);
}

struct Passes {
  HorizontalPass horizontal;
  VerticalPass vertical;
};

Passes selectPasses() {
  if (__builtin_cpu_supports("avx2")) return {horizontalAvx2, verticalAvx2};
  return {horizontalPortable, verticalPortable};
}

enum class Route { Best, DoubleOnly };

// A tight image seen as a frame (rows width * 4 bytes apart).
DesktopFrame frameOf(const DesktopImage& image) {
  return {image.width, image.height, std::size_t{image.width} * 4, image.pixels};
}

// `owner` is the image the frame's pixels belong to when the caller passed an
// image (which out may be), null for a lent frame.
void scale(const DesktopFrame& image, const DesktopImage* owner, VideoSize target,
           const Passes& passes, Route route, DesktopImage& out) {
  requireH264Size(target.width, target.height);
  const auto usable = [](std::uint32_t v) { return v >= 2 && v <= 16384; };
  const std::size_t rowBytes = std::size_t{image.width} * 4;
  // An owned image must be exactly rowBytes * height bytes; a lent frame may be padded and longer,
  // needing only enough bytes to end its last row.
  if (!usable(image.width) || !usable(image.height) || target.width > image.width ||
      target.height > image.height || image.pitch < rowBytes ||
      image.pixels.size() < image.pitch * (image.height - 1) + rowBytes ||
      (owner != nullptr && image.pixels.size() != rowBytes * image.height)) {
    throw std::runtime_error("Invalid desktop scaling dimensions/buffer");
  }
  if (target.width == image.width && target.height == image.height) {
    if (owner == &out) return;
    if (owner != nullptr) {
      out = *owner;
      return;
    }
    // A lent frame is repacked row by row, dropping its pitch padding.
    out.width = image.width;
    out.height = image.height;
    out.pixels.resize(rowBytes * image.height);
    for (std::uint32_t y = 0; y < image.height; ++y) {
      std::copy_n(image.pixels.data() + image.pitch * y, rowBytes,
                  out.pixels.data() + rowBytes * y);
    }
    return;
  }

  const std::vector<Tap> columns = scale_detail::makeTaps(image.width, target.width);
  const std::vector<Tap> rows = scale_detail::makeTaps(image.height, target.height);
  const std::size_t values = std::size_t{target.width} * 4;
  const std::size_t sourcePitch = image.pitch;

  // The source must stay readable while out is written: scaling an image into
  // itself goes through a fresh buffer.
  DesktopImage fresh;
  // When out is the source, the result is built in fresh and moved into out only after the last
  // row, since every row still reads the source.
  DesktopImage& dest = &out == owner ? fresh : out;
  dest.width = target.width;
  dest.height = target.height;
  dest.pixels.resize(values * target.height);
  if (route == Route::Best &&
      scale_detail::scaleRational(image, target, columns, rows, dest.pixels.data())) {
    if (&dest != &out) out = std::move(dest);
    return;
  }

  // Horizontal results of two source rows, reused while consecutive output rows
  // sample the same rows (the weights and sums are identical either way).
  std::vector<double> cache[2] = {std::vector<double>(values), std::vector<double>(values)};
  // -1 marks an empty slot, which no uint32 source row can equal.
  std::int64_t cachedRow[2] = {-1, -1};
  const auto find = [&](std::uint32_t sourceRow) {
    for (int s = 0; s < 2; ++s) {
      if (cachedRow[s] == sourceRow) return s;
    }
    return -1;
  };
  const auto fill = [&](int slot, std::uint32_t sourceRow) {
    passes.horizontal(image.pixels.data() + sourcePitch * sourceRow, columns.data(), target.width,
                      cache[slot].data());
    cachedRow[slot] = sourceRow;
  };

  for (std::uint32_t y = 0; y < target.height; ++y) {
    const Tap& tap = rows[y];
    int slotA = find(tap.i0);
    int slotB = find(tap.i1);
    // The new row takes the slot not holding i1; i1 is then looked up again because at the clamped
    // bottom edge i0 and i1 are the same row. For 1080 rows to 540, output row 1 taps rows 2 and 3
    // and refills both slots.
    if (slotA < 0) {
      slotA = slotB == 0 ? 1 : 0;
      fill(slotA, tap.i0);
      slotB = find(tap.i1);
    }
    if (slotB < 0) {
      // Only the slot not holding i0 is refilled, so the pair read below stays intact.
      slotB = slotA == 0 ? 1 : 0;
      fill(slotB, tap.i1);
    }
    passes.vertical(cache[slotA].data(), cache[slotB].data(), tap,
                    static_cast<std::uint32_t>(values), dest.pixels.data() + values * y);
  }
  if (&dest != &out) out = std::move(dest);
}

const Passes& bestPasses() {
  // A function-local static is initialised once and thread-safely, so the CPU probe runs once per
  // process.
  static const Passes passes = selectPasses();
  return passes;
}

}  // namespace

namespace scale_detail {

std::vector<Tap> makeTaps(std::uint32_t source, std::uint32_t target) {
  // Output centre i + 0.5 maps to source (i + 0.5) * s, less 0.5 to index pixels: for 4 to 2, i =
  // 0 gives v = 0.5 (pixels 0 and 1, f = 0.5) and i = 1 gives v = 2.5 (pixels 2 and 3).
  const double s = static_cast<double>(source) / static_cast<double>(target);
  std::vector<Tap> taps(target);
  for (std::uint32_t i = 0; i < target; ++i) {
    double v = (i + 0.5) * s - 0.5;
    // On an axis of equal size (s = 1) the last v is source - 1, so i1 is clamped to i0 and f is
    // 0.
    v = std::clamp(v, 0.0, static_cast<double>(source - 1));
    Tap& t = taps[i];
    t.i0 = static_cast<std::uint32_t>(v);
    t.i1 = std::min(t.i0 + 1, source - 1);
    t.f = v - t.i0;
    t.oneMinusF = 1 - t.f;
  }
  return taps;
}

// One output channel by the same double formula as the two passes, reading rows through the
// frame's pitch: horizontal blends of the top and bottom rows, then the vertical blend and
// roundHalfAway.
std::uint8_t exactChannel(const DesktopFrame& image, const Tap& column, const Tap& row,
                          int channel) {
  const std::size_t pitch = image.pitch;
  const std::uint8_t* top = image.pixels.data() + pitch * row.i0 + channel;
  const std::uint8_t* bottom = image.pixels.data() + pitch * row.i1 + channel;
  const std::size_t x0 = std::size_t{column.i0} * 4, x1 = std::size_t{column.i1} * 4;
  const double a = column.oneMinusF * top[x0] + column.f * top[x1];
  const double b = column.oneMinusF * bottom[x0] + column.f * bottom[x1];
  return roundHalfAway(row.oneMinusF * a + row.f * b);
}

}  // namespace scale_detail

DesktopImage scaleBilinear(const DesktopImage& image, VideoSize target) {
  DesktopImage out;
  // Passing &image as owner makes scale require a tight buffer and detect out aliasing the source.
  scale(frameOf(image), &image, target, bestPasses(), Route::Best, out);
  return out;
}

void scaleBilinear(const DesktopImage& image, VideoSize target, DesktopImage& out) {
  scale(frameOf(image), &image, target, bestPasses(), Route::Best, out);
}

void scaleBilinear(const DesktopFrame& frame, VideoSize target, DesktopImage& out) {
  // A null owner skips the aliasing check and accepts a padded pitch.
  scale(frame, nullptr, target, bestPasses(), Route::Best, out);
}

namespace kernel_detail {
DesktopImage scaleBilinearPortable(const DesktopImage& image, VideoSize target) {
  DesktopImage out;
  // The portable kernels with DoubleOnly, whatever the processor supports.
  scale(frameOf(image), &image, target, {horizontalPortable, verticalPortable}, Route::DoubleOnly,
        out);
  return out;
}
DesktopImage scaleBilinearDouble(const DesktopImage& image, VideoSize target) {
  DesktopImage out;
  scale(frameOf(image), &image, target, bestPasses(), Route::DoubleOnly, out);
  return out;
}
}  // namespace kernel_detail

}  // namespace lumaro::remote
