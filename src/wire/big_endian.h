/*
 * Reads and writes fixed-width unsigned integers most significant byte first, either at a byte
 * offset in a span or appended to a vector. None of the functions checks bounds, so a caller must
 * know that the offset plus the width fits the buffer; the packet parsers ensure this by checking
 * the payload length first. The 64-bit forms are built from two 32-bit halves, high half first.
 */
#pragma once

// Explicit big-endian reads and writes for wire layouts. Every multi-byte integer on
// the wire is big-endian regardless of the host's byte order, so these never use
// memcpy of native integers.

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace lumaro::remote::wire {

inline std::uint16_t readBigEndian16(std::span<const std::uint8_t> bytes, std::size_t offset) {
  // bytes[offset] is promoted to int before the shift, so the high byte is kept: the bytes 0x12
  // 0x34 give 0x1234.
  return static_cast<std::uint16_t>((bytes[offset] << 8) | bytes[offset + 1]);
}

inline std::uint32_t readBigEndian32(std::span<const std::uint8_t> bytes, std::size_t offset) {
  return (std::uint32_t{bytes[offset]} << 24) | (std::uint32_t{bytes[offset + 1]} << 16) |
         (std::uint32_t{bytes[offset + 2]} << 8) | std::uint32_t{bytes[offset + 3]};
}

inline std::uint64_t readBigEndian64(std::span<const std::uint8_t> bytes, std::size_t offset) {
  return (std::uint64_t{readBigEndian32(bytes, offset)} << 32) | readBigEndian32(bytes, offset + 4);
}

inline void appendBigEndian16(std::vector<std::uint8_t>& out, std::uint16_t value) {
  out.push_back(static_cast<std::uint8_t>(value >> 8));
  out.push_back(static_cast<std::uint8_t>(value));
}

inline void appendBigEndian32(std::vector<std::uint8_t>& out, std::uint32_t value) {
  for (int shift = 24; shift >= 0; shift -= 8) {
    out.push_back(static_cast<std::uint8_t>(value >> shift));
  }
}

inline void appendBigEndian64(std::vector<std::uint8_t>& out, std::uint64_t value) {
  appendBigEndian32(out, static_cast<std::uint32_t>(value >> 32));
  appendBigEndian32(out, static_cast<std::uint32_t>(value));
}

inline void writeBigEndian32(std::span<std::uint8_t> bytes, std::size_t offset,
                             std::uint32_t value) {
  for (std::size_t i = 0; i < 4; ++i) {
    // i runs from 0 to 3 with shifts of 24, 16, 8 and 0, so 0x01020304 becomes the bytes 01 02 03
    // 04.
    bytes[offset + i] = static_cast<std::uint8_t>(value >> (24 - 8 * i));
  }
}

inline void writeBigEndian64(std::span<std::uint8_t> bytes, std::size_t offset,
                             std::uint64_t value) {
  writeBigEndian32(bytes, offset, static_cast<std::uint32_t>(value >> 32));
  writeBigEndian32(bytes, offset + 4, static_cast<std::uint32_t>(value));
}

}  // namespace lumaro::remote::wire
