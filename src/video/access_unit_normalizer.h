#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "video/h264_access_unit.h"

namespace lumaro::remote {

// Turns one H.264 access unit in either Annex-B (3- or 4-byte start codes) or
// 4-byte big-endian length-prefixed form into the canonical form of
// H264AccessUnit: 4-byte start codes, trailing zero bytes dropped, SPS/PPS
// collected, IDR / picture / B-slice flags read from the NAL headers and the
// first slice header bits. ptsNs stays 0. One pass; each NAL is copied once and
// the output is bounded by the input size plus one byte per NAL.
//
// Pure and thread-safe. Input comes from the network, so every malformed input
// ends with one of these texts:
//   "Invalid H264 access unit length", "Truncated H264 NAL length",
//   "Invalid H264 NAL length", "Missing Annex-B prefix", "Invalid H264 NAL",
//   "Unsupported H264 NAL type", "Invalid H264 slice type",
//   "Invalid H264 Exp-Golomb", "Truncated H264 slice header",
//   "Normalized H264 exceeds frame limit".

// Reports failure instead of raising: true with `unit` filled, or false with
// `error` holding the text (and `unit` unspecified).
bool tryNormalizeAccessUnit(std::span<const std::uint8_t> data, H264AccessUnit& unit,
                            std::string& error);

// Raises std::runtime_error carrying the text on failure.
H264AccessUnit normalizeAccessUnit(std::span<const std::uint8_t> data);

}  // namespace lumaro::remote
