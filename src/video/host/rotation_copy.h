#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "video/host/desktop_image.h"

namespace lumaro::remote {

// Turns a mapped surface in the output's native orientation into a tight image
// in the orientation the user sees. Input pixel (y, x) is the 4 bytes at
// y * pitch + x * 4 of a width x height surface; rotation is 0..3 for 0, 90,
// 180 and 270 degrees. The result is width x height for 0 and 180 and
// height x width for 90 and 270, where output (i, j) is
//   90:  in(height - 1 - j, i)     180: in(height - 1 - i, width - 1 - j)
//   270: in(j, width - 1 - i)
// Raises "Desktop exceeds capture memory limit" when a dimension is outside
// 2..16384 or the surface exceeds 64 Mi pixels, and "Invalid desktop
// rotation/pitch" for a rotation above 3, a pitch below width * 4, or fewer
// than width * 4 + pitch * (height - 1) bytes. Pure; any thread.
DesktopImage copyRotatedDesktop(std::span<const std::uint8_t> mapped, std::uint32_t width,
                                std::uint32_t height, std::size_t pitch, std::uint32_t rotation);

// The capture size limits: each dimension 2..16384, at most 67,108,864 pixels.
bool withinCaptureLimits(std::uint32_t width, std::uint32_t height);

}  // namespace lumaro::remote
