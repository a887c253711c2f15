#pragma once

#include <cstdint>

namespace lumaro::remote {

// Size of a display in logical points (pixels * 100 / scale percent) and in
// physical pixels. The Host reads its own with nativeDisplayResolution()
// (desktop/native_display_resolution.h); the Viewer reports its own in the ClientHello.
struct DisplayResolution {
  std::uint32_t pointWidth = 0;
  std::uint32_t pointHeight = 0;
  std::uint32_t pixelWidth = 0;
  std::uint32_t pixelHeight = 0;

  // Valid when each point dimension lies in 2..16384 (the test applied to a
  // Viewer's report).
  bool valid() const;

  friend bool operator==(const DisplayResolution&, const DisplayResolution&) = default;
};

// Geometry of a display from its pixel size and scale percent: points are
// pixels * 100 / scale, truncated. Raises "Primary display scale unavailable"
// when scale is outside 100..500 and "Unsupported primary display dimensions"
// when the point size is not valid or a pixel dimension exceeds 16384.
DisplayResolution displayResolutionFromPixels(std::uint32_t pixelWidth, std::uint32_t pixelHeight,
                                              std::uint32_t scalePercent);

}  // namespace lumaro::remote
