#pragma once

#include <cstdint>
#include <vector>

namespace lumaro::remote {

// One captured desktop picture in the orientation the user sees: exactly
// width * height * 4 bytes, rows top to bottom without padding, each pixel
// B, G, R, A (A is carried through and never used by later stages).
struct DesktopImage {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::vector<std::uint8_t> pixels;
};

}  // namespace lumaro::remote
