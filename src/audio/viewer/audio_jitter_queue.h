#pragma once

#include <cstdint>
#include <deque>
#include <span>
#include <vector>

#include "wire/audio_frame_packet.h"

namespace lumaro::remote::platform::audio {

// The Viewer's playout buffer between the audio connection and the output device.
// It starts playing after 60 ms of audio (or 60 ms of waiting), never holds more than
// 250 ms, drops audio that waited longer than 250 ms, and starts over when the stream
// jumps in sequence or time. Not thread-safe: the receiver and the playback thread of
// one run share it under one mutex that they own. Every call takes "now" (monotonic
// nanoseconds) from the caller, read under that mutex, so ages use one clock and tests
// drive time directly.
class AudioJitterQueue {
 public:
  static constexpr std::uint64_t kMaxQueuedFrames = 12000;  // 250 ms
  static constexpr std::uint64_t kStartupFrames = 2880;     // 60 ms
  static constexpr std::int64_t kStartupWaitNs = 60'000'000;
  static constexpr std::int64_t kMaxAgeNs = 250'000'000;
  static constexpr std::uint64_t kMaxForwardJumpNs = 100'000'000;

  // Takes in one received packet. False (and nothing changes) when its sequence is not
  // newer than the last one taken in. Raises std::runtime_error "Invalid PCM audio
  // frame" for a packet outside the 48 kHz stereo rules and "Audio PTS overflow" when
  // its end time does not fit in 64 bits.
  bool pushPacket(const wire::AudioFramePacket& packet, std::int64_t now);

  // Copies queued PCM into output, which the caller zero-filled, so frames not written
  // stay silent; returns the frames written (0 while buffering or empty). Raises
  // std::runtime_error "PCM output alignment" when output is not whole frames.
  std::uint64_t fillBuffer(std::span<std::uint8_t> output, std::int64_t now);

  std::uint64_t queuedFrames() const { return queuedFrames_; }
  // Discontinuity resets and dropped chunks since construction; never decreases.
  std::uint64_t droppedPackets() const { return droppedPackets_; }
  bool playing() const { return playing_; }

 private:
  struct Chunk {
    std::vector<std::uint8_t> samples;
    std::size_t consumed = 0;
    std::int64_t enqueuedAt = 0;
  };

  void dropOldest();

  std::deque<Chunk> chunks_;
  std::uint64_t queuedFrames_ = 0;
  std::uint64_t lastSequence_ = 0;
  std::uint64_t lastPts_ = 0;
  std::uint64_t expectedPts_ = 0;
  std::uint64_t droppedPackets_ = 0;
  std::int64_t fillStartedAt_ = 0;
  bool playing_ = false;
};

}  // namespace lumaro::remote::platform::audio
