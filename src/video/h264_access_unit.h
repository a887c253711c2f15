#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace lumaro::remote {

// The largest access unit the system handles: it must fit one protocol frame
// payload together with the VideoFrame packet header.
inline constexpr std::size_t kMaxAccessUnitBytes = 8'388'584;

// One encoded picture in canonical Annex-B form. Produced by H264Encoder::encode
// and by normalizeAccessUnit; consumed by the video channel and the Viewer.
struct H264AccessUnit {
  // Every NAL unit preceded by 00 00 00 01, in input order, no trailing zero
  // bytes; at most kMaxAccessUnitBytes.
  std::vector<std::uint8_t> bytes;
  // Every SPS (type 7) and PPS (type 8) in the same canonical form, in order;
  // empty unless the unit held at least one of each. The encoder fills in the
  // current SPS/PPS here for every unit it produces.
  std::vector<std::uint8_t> parameterSets;
  // Presentation time in nanoseconds: the caller's time for encoded units, 0
  // from the parser.
  std::int64_t ptsNs = 0;
  bool idr = false;         // holds an IDR slice (type 5)
  bool hasPicture = false;  // holds a coded slice (type 1 or 5)
  bool hasBSlice = false;   // some slice has slice_type 1 or 6
};

}  // namespace lumaro::remote
