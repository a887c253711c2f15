#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace lumaro::remote::wire {

// Decoded VideoFrame payload: one H.264 access unit with its sequence and timing.
struct VideoFramePacket {
  std::uint64_t sequence = 0;
  std::uint64_t ptsNs = 0;
  bool keyFrame = false;
  std::vector<std::uint8_t> data;

  bool operator==(const VideoFramePacket&) const = default;
};

inline constexpr std::size_t kVideoFrameHeaderSize = 24;
inline constexpr std::size_t kMaxVideoFrameData = 8388584;

// The VideoFrame payload ("LMVF", version 1, flags, sequence, pts, access unit).
// Raises std::invalid_argument "video frame is empty" and std::length_error
// "video frame exceeds protocol limit".
std::vector<std::uint8_t> buildVideoFrame(std::uint64_t sequence, std::uint64_t ptsNs,
                                          bool keyFrame, std::span<const std::uint8_t> data);

// Parses a VideoFrame payload into `packet`. On failure returns false with `error` set
// and leaves `packet` unspecified.
bool parseVideoFrame(std::span<const std::uint8_t> payload, VideoFramePacket& packet,
                     std::string& error);

}  // namespace lumaro::remote::wire
