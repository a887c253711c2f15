#pragma once

#include <cstdint>
#include <vector>

#include "wire/big_endian.h"

namespace lumaro::remote::wire {

// The 8 header bytes exactly as given, including values the encoder refuses to write
// (another version, an invalid type, reserved bits, an oversized length), so tests and
// tools can hand the decoders what a faulty or hostile peer might send.
inline std::vector<std::uint8_t> rawFrameHeader(std::uint32_t length, std::uint8_t version,
                                                std::uint8_t type, std::uint16_t reserved) {
  std::vector<std::uint8_t> out;
  out.reserve(8);
  appendBigEndian32(out, length);
  out.push_back(version);
  out.push_back(type);
  appendBigEndian16(out, reserved);
  return out;
}

}  // namespace lumaro::remote::wire
