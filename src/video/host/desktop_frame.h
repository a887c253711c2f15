#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace lumaro::remote {

// One captured desktop picture lent by the capture that produced it, read in
// place instead of copied out: pixel (x, y) is the 4 bytes B, G, R, A at
// y * pitch + x * 4, rows top to bottom in the orientation the user sees (A is
// carried through and never used by later stages). The bytes belong to the
// capture and stay valid and unchanged while the next picture is captured:
// until the capture returns the picture after next, or is destroyed.
struct DesktopFrame {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::size_t pitch = 0;                 // at least width * 4
  std::span<const std::uint8_t> pixels;  // at least pitch * (height - 1) + width * 4 bytes
};

}  // namespace lumaro::remote
