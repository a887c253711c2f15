/*
 * Encodes and decodes the 8-byte FrameSize payload: width, then height, each a big-endian 32-bit
 * value that must lie within kMinFrameSizeDimension..kMaxFrameSizeDimension inclusive.
 * buildFrameSize throws std::invalid_argument on an out-of-range dimension. parseFrameSize instead
 * reports through its bool and error string, and writes size only on success.
 */
#include "wire/frame_size_packet.h"

#include <stdexcept>

#include "wire/big_endian.h"

namespace lumaro::remote::wire {
namespace {

constexpr const char* kDimensionsText = "FrameSize dimensions must be within 2..16384 pixels";

bool inRange(std::uint32_t value) {
  return value >= kMinFrameSizeDimension && value <= kMaxFrameSizeDimension;
}

}  // namespace

std::vector<std::uint8_t> buildFrameSize(std::uint32_t width, std::uint32_t height) {
  if (!inRange(width) || !inRange(height)) {
    throw std::invalid_argument(kDimensionsText);
  }
  std::vector<std::uint8_t> out;
  out.reserve(8);
  appendBigEndian32(out, width);
  appendBigEndian32(out, height);
  return out;
}

bool parseFrameSize(std::span<const std::uint8_t> payload, FrameSize& size, std::string& error) {
  // The exact length is checked first, so both reads at offsets 0 and 4 stay in bounds and any
  // trailing bytes are rejected.
  if (payload.size() != 8) {
    error = "FrameSize payload must contain exactly 8 bytes";
    return false;
  }
  const std::uint32_t width = readBigEndian32(payload, 0);
  const std::uint32_t height = readBigEndian32(payload, 4);
  if (!inRange(width) || !inRange(height)) {
    error = kDimensionsText;
    return false;
  }
  size = FrameSize{width, height};
  return true;
}

}  // namespace lumaro::remote::wire
