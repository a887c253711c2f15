#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace lumaro::remote::wire {

// The Viewer's backing-surface size in pixels, carried by a FrameSize message.
struct FrameSize {
  std::uint32_t width = 0;
  std::uint32_t height = 0;

  bool operator==(const FrameSize&) const = default;
};

inline constexpr std::uint32_t kMinFrameSizeDimension = 2;
inline constexpr std::uint32_t kMaxFrameSizeDimension = 16384;

// The 8-byte FrameSize payload. Raises std::invalid_argument
// "FrameSize dimensions must be within 2..16384 pixels".
std::vector<std::uint8_t> buildFrameSize(std::uint32_t width, std::uint32_t height);

// Parses a FrameSize payload; false with `error` set on failure.
bool parseFrameSize(std::span<const std::uint8_t> payload, FrameSize& size, std::string& error);

}  // namespace lumaro::remote::wire
