#pragma once

#include <cstdint>
#include <vector>

namespace lumaro::remote {

// One decoded picture in tight NV12, BT.709 limited range: `width` x `height`
// luma bytes (stride = width), then height / 2 rows of interleaved Cb Cr, each
// `width` bytes. width and height are the displayed size (cropping already
// applied), both even. ptsNs is the Host's presentation time chosen for the
// picture. `valid` is false when a decode call produced no picture; the other
// fields are then empty.
struct Nv12Image {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::vector<std::uint8_t> bytes;
  std::uint64_t ptsNs = 0;
  bool valid = false;
};

}  // namespace lumaro::remote
