#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace lumaro::remote::wire {

// Decoded CursorShape payload. The logical size and hot spot are in thousandths of a
// pixel so that a receiver scaling the cursor keeps sub-pixel precision; the image
// fields are the PNG's own pixel size.
struct CursorShapePacket {
  std::uint32_t widthMilli = 0;
  std::uint32_t heightMilli = 0;
  std::int32_t hotSpotXMilli = 0;
  std::int32_t hotSpotYMilli = 0;
  std::uint32_t imageWidth = 0;
  std::uint32_t imageHeight = 0;
  std::vector<std::uint8_t> png;

  bool operator==(const CursorShapePacket&) const = default;
};

inline constexpr std::size_t kCursorShapeHeaderSize = 32;
inline constexpr std::size_t kMaxCursorPngBytes = 262112;
inline constexpr std::uint32_t kMaxCursorMilli = 512000;
inline constexpr std::uint32_t kMaxCursorImagePixels = 2048;

// The CursorShape payload ("LMCS", version 1). Raises std::invalid_argument
// "invalid cursor shape metadata" (a range rule broken or the PNG's IHDR size differs
// from the image fields) and std::length_error "cursor shape exceeds protocol limit".
std::vector<std::uint8_t> buildCursorShape(std::uint32_t widthMilli, std::uint32_t heightMilli,
                                           std::int32_t hotSpotXMilli, std::int32_t hotSpotYMilli,
                                           std::uint32_t imageWidth, std::uint32_t imageHeight,
                                           std::span<const std::uint8_t> png);

// Parses a CursorShape payload; false with `error` set on failure. Only the PNG's
// signature and IHDR size are examined, not the image itself.
bool parseCursorShape(std::span<const std::uint8_t> payload, CursorShapePacket& packet,
                      std::string& error);

}  // namespace lumaro::remote::wire
