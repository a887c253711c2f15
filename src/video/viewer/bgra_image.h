#pragma once

#include <cstdint>
#include <vector>

namespace lumaro::remote {

// One decoded picture on its way from the receiver to the Viewer window.
// Pixels are tightly packed BGRA (width * 4 bytes per row, rows top to bottom);
// A is 255 from the CPU converter. ptsNs is the Host's presentation time taken
// from the VideoFrame packet. Once built an image is never modified: it crosses
// threads as std::shared_ptr<const BgraImage>.
struct BgraImage {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::vector<std::uint8_t> pixels;
  std::uint64_t ptsNs = 0;
};

}  // namespace lumaro::remote
