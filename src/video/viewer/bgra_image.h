#pragma once

#include <cstdint>
#include <vector>

#include "video/viewer/default_init_allocator.h"

namespace lumaro::remote {

// One decoded picture on its way from the receiver to the Viewer window.
// Pixels are tightly packed BGRA (width * 4 bytes per row, rows top to bottom);
// A is 255 from the CPU converter. ptsNs is the Host's presentation time taken
// from the VideoFrame packet. Once built an image is never modified: it crosses
// threads as std::shared_ptr<const BgraImage>.
//
// The pixel vector is not cleared when sized: every producer writes all of it,
// and clearing 8 MB per 1080p picture costs a large share of a conversion.
using PixelBytes = std::vector<std::uint8_t, DefaultInitAllocator<std::uint8_t>>;

struct BgraImage {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  PixelBytes pixels;
  std::uint64_t ptsNs = 0;
};

}  // namespace lumaro::remote
