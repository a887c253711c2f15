#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace lumaro::remote::wire {

// Decoded AudioFrame payload: interleaved signed 16-bit little-endian stereo PCM at
// 48 kHz with its sequence and presentation time.
struct AudioFramePacket {
  std::uint64_t sequence = 0;
  std::uint64_t ptsNs = 0;
  std::uint32_t sampleRate = 0;
  std::uint32_t frames = 0;
  std::uint8_t channels = 0;
  std::vector<std::uint8_t> samples;

  bool operator==(const AudioFramePacket&) const = default;
};

inline constexpr std::size_t kAudioFrameHeaderSize = 32;
inline constexpr std::uint32_t kAudioSampleRate = 48000;
inline constexpr std::uint8_t kAudioChannels = 2;
inline constexpr std::uint32_t kMaxAudioFramesPerPacket = 48000;
inline constexpr std::size_t kAudioBytesPerFrame = 4;

// The AudioFrame payload ("LMAF", version 1). Raises std::invalid_argument
// "invalid audio frame metadata" when any field breaks its rule or `samples` is not
// exactly frames × 4 bytes.
std::vector<std::uint8_t> buildAudioFrame(const AudioFramePacket& packet);

// Parses an AudioFrame payload; false with `error` set on failure.
bool parseAudioFrame(std::span<const std::uint8_t> payload, AudioFramePacket& packet,
                     std::string& error);

}  // namespace lumaro::remote::wire
