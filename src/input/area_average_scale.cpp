/*
 * Area-averaging resampler for straight-alpha BGRA. taps precomputes, once for columns and once
 * for rows, which source pixels each target pixel overlaps and by what fraction. scaleAreaAverage
 * then weights each source pixel by the product of its row and column shares. Colour is summed
 * weighted by alpha and divided back by the summed alpha, and that summed alpha becomes the output
 * alpha.
 */
#include "input/area_average_scale.h"

#include <algorithm>
#include <cmath>

namespace lumaro::remote {
namespace {

struct Tap {
  std::uint32_t index;
  double weight;  // share of the target pixel, the taps of one target pixel sum to 1
};

// For each target pixel along one axis, the source pixels it covers and their shares.
std::vector<std::vector<Tap>> taps(std::uint32_t source, std::uint32_t target) {
  std::vector<std::vector<Tap>> out(target);
  // step is the source span of one target pixel. For example, 3 source pixels to 2 target pixels
  // gives 1.5: target 0 covers [0, 1.5) and target 1 covers [1.5, 3).
  const double step = static_cast<double>(source) / target;
  for (std::uint32_t d = 0; d < target; ++d) {
    const double begin = d * step;
    const double end = (d + 1) * step;
    const auto first = static_cast<std::uint32_t>(std::floor(begin));
    // Clamped to source so that ceil(end) rounding up past the last pixel cannot index outside the
    // row.
    const auto last = std::min<std::uint32_t>(source, static_cast<std::uint32_t>(std::ceil(end)));
    for (std::uint32_t s = first; s < last; ++s) {
      // For 3 to 2, target 1 takes source 1 with overlap 0.5 and source 2 with overlap 1, which
      // become weights 1/3 and 2/3 after dividing by step. When enlarging, step is below 1 and the
      // single covering source pixel gets weight 1.
      const double overlap = std::min<double>(end, s + 1) - std::max<double>(begin, s);
      // Zero-width overlaps, where floor or ceil land exactly on a pixel boundary, are skipped.
      if (overlap > 0) out[d].push_back({s, overlap / step});
    }
  }
  return out;
}

std::uint8_t toByte(double value) {
  // Rounds to nearest, with halves going away from zero, then clamps into the byte range.
  return static_cast<std::uint8_t>(std::clamp(std::lround(value), 0L, 255L));
}

}  // namespace

std::vector<std::uint8_t> scaleAreaAverage(std::span<const std::uint8_t> bgra, std::uint32_t width,
                                           std::uint32_t height, std::uint32_t targetWidth,
                                           std::uint32_t targetHeight) {
  // At equal size the input bytes come back unchanged, including any colour under zero alpha.
  if (width == targetWidth && height == targetHeight) return {bgra.begin(), bgra.end()};
  const auto columns = taps(width, targetWidth);
  const auto rows = taps(height, targetHeight);
  // Zero-filled, so a target pixel covering only transparent source stays 0, 0, 0, 0 because the
  // colour writes below are skipped.
  std::vector<std::uint8_t> out(static_cast<std::size_t>(targetWidth) * targetHeight * 4);
  std::uint8_t* target = out.data();
  for (const auto& row : rows) {
    for (const auto& column : columns) {
      double blue = 0, green = 0, red = 0, alpha = 0;
      for (const Tap& y : row) {
        const std::uint8_t* line = bgra.data() + static_cast<std::size_t>(y.index) * width * 4;
        for (const Tap& x : column) {
          const std::uint8_t* pixel = line + static_cast<std::size_t>(x.index) * 4;
          const double weight = y.weight * x.weight;
          // covered is this tap's share of alpha, and colour is weighted by it. For 2x1 to 1x1
          // with opaque red beside a transparent pixel: alpha sums to 127.5 and red to 127.5*255,
          // giving red 255 and alpha 128.
          const double covered = weight * pixel[3];
          blue += covered * pixel[0];
          green += covered * pixel[1];
          red += covered * pixel[2];
          alpha += covered;
        }
      }
      if (alpha > 0) {
        target[0] = toByte(blue / alpha);
        target[1] = toByte(green / alpha);
        target[2] = toByte(red / alpha);
      }
      target[3] = toByte(alpha);
      target += 4;
    }
  }
  return out;
}

}  // namespace lumaro::remote
