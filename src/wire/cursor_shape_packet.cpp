/*
 * Builds and parses the CursorShape payload, a 32-byte header followed by a PNG image. Both
 * directions apply the same range rules and the same shallow PNG check, which compares only the
 * signature, the IHDR tag and the IHDR width and height against the header's image fields. The
 * header holds magic at 0–3, version 1 at 4 and three zero bytes. From offset 8 follow width,
 * height, hot spot x and y in milli-units, then image width and height, all as big-endian 32-bit
 * values.
 */
#include "wire/cursor_shape_packet.h"

#include <algorithm>
#include <stdexcept>

#include "wire/big_endian.h"

namespace lumaro::remote::wire {
namespace {

constexpr std::uint8_t kMagic[4] = {'L', 'M', 'C', 'S'};
constexpr std::uint8_t kPngSignature[8] = {0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A};
constexpr std::uint8_t kIhdr[4] = {'I', 'H', 'D', 'R'};

bool metadataInRange(std::uint32_t widthMilli, std::uint32_t heightMilli,
                     std::int32_t hotSpotXMilli, std::int32_t hotSpotYMilli,
                     std::uint32_t imageWidth, std::uint32_t imageHeight) {
  // Comparing in int64 lets the unsigned sizes and the signed hot spots meet without conversion
  // surprises: a hot spot of -1 stays negative and fails the lower bound of 0.
  const auto between = [](std::int64_t value, std::int64_t low, std::int64_t high) {
    return value >= low && value <= high;
  };
  // The hot spot may sit on the far edge, so a widthMilli of 32000 allows a hotSpotXMilli from 0
  // through 32000.
  return between(widthMilli, 1, kMaxCursorMilli) && between(heightMilli, 1, kMaxCursorMilli) &&
         between(hotSpotXMilli, 0, widthMilli) && between(hotSpotYMilli, 0, heightMilli) &&
         between(imageWidth, 1, kMaxCursorImagePixels) &&
         between(imageHeight, 1, kMaxCursorImagePixels);
}

bool pngMatches(std::span<const std::uint8_t> png, std::uint32_t imageWidth,
                std::uint32_t imageHeight) {
  // Offsets 0–7 hold the signature, 12–15 the chunk tag, and 16–23 the width and height. Bytes
  // 8–11 are not examined.
  return png.size() >= 24 &&
         std::equal(std::begin(kPngSignature), std::end(kPngSignature), png.begin()) &&
         std::equal(std::begin(kIhdr), std::end(kIhdr), png.begin() + 12) &&
         readBigEndian32(png, 16) == imageWidth && readBigEndian32(png, 20) == imageHeight;
}

}  // namespace

std::vector<std::uint8_t> buildCursorShape(std::uint32_t widthMilli, std::uint32_t heightMilli,
                                           std::int32_t hotSpotXMilli, std::int32_t hotSpotYMilli,
                                           std::uint32_t imageWidth, std::uint32_t imageHeight,
                                           std::span<const std::uint8_t> png) {
  if (!metadataInRange(widthMilli, heightMilli, hotSpotXMilli, hotSpotYMilli, imageWidth,
                       imageHeight)) {
    throw std::invalid_argument("invalid cursor shape metadata");
  }
  // 262112 plus the 32-byte header gives 262144, the CursorShape frame limit. Because this check
  // runs before pngMatches, an oversized PNG raises length_error even when its IHDR would not
  // match.
  if (png.size() > kMaxCursorPngBytes) {
    throw std::length_error("cursor shape exceeds protocol limit");
  }
  if (!pngMatches(png, imageWidth, imageHeight)) {
    throw std::invalid_argument("invalid cursor shape metadata");
  }
  std::vector<std::uint8_t> out;
  out.reserve(kCursorShapeHeaderSize + png.size());
  out.insert(out.end(), std::begin(kMagic), std::end(kMagic));
  out.insert(out.end(), {1, 0, 0, 0});
  appendBigEndian32(out, widthMilli);
  appendBigEndian32(out, heightMilli);
  // The range check has already made both hot spots non-negative, so the cast keeps their value.
  appendBigEndian32(out, static_cast<std::uint32_t>(hotSpotXMilli));
  appendBigEndian32(out, static_cast<std::uint32_t>(hotSpotYMilli));
  appendBigEndian32(out, imageWidth);
  appendBigEndian32(out, imageHeight);
  out.insert(out.end(), png.begin(), png.end());
  return out;
}

bool parseCursorShape(std::span<const std::uint8_t> payload, CursorShapePacket& packet,
                      std::string& error) {
  // The strict <= makes an empty PNG count as too short rather than as a metadata error.
  if (payload.size() <= kCursorShapeHeaderSize) {
    error = "cursor shape packet is too short";
    return false;
  }
  if (!std::equal(std::begin(kMagic), std::end(kMagic), payload.begin()) || payload[4] != 1) {
    error = "unsupported cursor shape packet";
    return false;
  }
  if (payload[5] != 0 || payload[6] != 0 || payload[7] != 0) {
    error = "invalid cursor shape flags";
    return false;
  }
  const std::uint32_t widthMilli = readBigEndian32(payload, 8);
  const std::uint32_t heightMilli = readBigEndian32(payload, 12);
  // Reinterpreting as int32 turns any value from 0x80000000 upward negative, and the range check
  // then refuses it.
  const auto hotSpotXMilli = static_cast<std::int32_t>(readBigEndian32(payload, 16));
  const auto hotSpotYMilli = static_cast<std::int32_t>(readBigEndian32(payload, 20));
  const std::uint32_t imageWidth = readBigEndian32(payload, 24);
  const std::uint32_t imageHeight = readBigEndian32(payload, 28);
  const auto png = payload.subspan(kCursorShapeHeaderSize);
  if (!metadataInRange(widthMilli, heightMilli, hotSpotXMilli, hotSpotYMilli, imageWidth,
                       imageHeight) ||
      png.size() > kMaxCursorPngBytes) {
    error = "invalid cursor shape metadata";
    return false;
  }
  if (!pngMatches(png, imageWidth, imageHeight)) {
    error = "cursor shape PNG dimensions do not match metadata";
    return false;
  }
  packet.widthMilli = widthMilli;
  packet.heightMilli = heightMilli;
  packet.hotSpotXMilli = hotSpotXMilli;
  packet.hotSpotYMilli = hotSpotYMilli;
  packet.imageWidth = imageWidth;
  packet.imageHeight = imageHeight;
  packet.png.assign(png.begin(), png.end());
  return true;
}

}  // namespace lumaro::remote::wire
