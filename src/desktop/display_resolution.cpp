/*
 * Converts a display's pixel size into logical points by dividing by the scale percent, and
 * rejects scales outside 100..500 and sizes whose points or pixels fall outside 2..16384.
 */
#include "desktop/display_resolution.h"

#include <stdexcept>

namespace lumaro::remote {

namespace {
constexpr std::uint32_t kMinDimension = 2;
constexpr std::uint32_t kMaxDimension = 16384;

bool inRange(std::uint32_t v) { return v >= kMinDimension && v <= kMaxDimension; }
}  // namespace

bool DisplayResolution::valid() const { return inRange(pointWidth) && inRange(pointHeight); }

DisplayResolution displayResolutionFromPixels(std::uint32_t pixelWidth, std::uint32_t pixelHeight,
                                              std::uint32_t scalePercent) {
  // Checked first, which also keeps the division below from dividing by zero.
  if (scalePercent < 100 || scalePercent > 500) {
    throw std::runtime_error("Primary display scale unavailable");
  }
  DisplayResolution r;
  r.pixelWidth = pixelWidth;
  r.pixelHeight = pixelHeight;
  // 64-bit intermediate: pixel sizes far above the limit must not wrap into range.
  r.pointWidth = static_cast<std::uint32_t>(std::uint64_t{pixelWidth} * 100 / scalePercent);
  r.pointHeight = static_cast<std::uint32_t>(std::uint64_t{pixelHeight} * 100 / scalePercent);
  // Pixels are checked too: 16386 px at 200% gives 8193 points, which is in range, yet the size is
  // refused.
  if (!r.valid() || pixelWidth > kMaxDimension || pixelHeight > kMaxDimension) {
    throw std::runtime_error("Unsupported primary display dimensions");
  }
  return r;
}

}  // namespace lumaro::remote
