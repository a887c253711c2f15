#pragma once

#include <cstdint>
#include <deque>
#include <optional>
#include <span>
#include <vector>

#include "wire/audio_frame_packet.h"

namespace lumaro::remote::platform::audio {

// The Viewer's playout buffer between the audio connection and the output device.
// It starts playing after its target depth of audio (60 ms unless told otherwise) or
// as long of waiting, never holds more than 250 ms, drops audio that waited longer
// than 250 ms, and starts over when the stream jumps in sequence or time.
//
// Audio that piles up behind a stall (the backlog the Host sends once it runs again)
// would otherwise stay as added delay for good: once the depth has stayed above the
// target by more than 20 ms for a second, whole 10 ms windows where the signal is
// quietest are cut until the depth is back within 10 ms above the target.
//
// Not thread-safe: the receiver and the playback thread of one run share it under one
// mutex that they own. Every call takes "now" (monotonic nanoseconds) from the caller,
// read under that mutex, so ages use one clock and tests drive time directly.
class AudioJitterQueue {
 public:
  static constexpr std::uint64_t kMaxQueuedFrames = 12000;  // 250 ms
  static constexpr std::uint64_t kStartupFrames = 2880;     // 60 ms
  static constexpr std::int64_t kMaxAgeNs = 250'000'000;
  static constexpr std::uint64_t kMaxForwardJumpNs = 100'000'000;
  static constexpr std::uint64_t kExcessMarginFrames = 960;  // 20 ms
  static constexpr std::int64_t kExcessPatienceNs = 1'000'000'000;
  static constexpr std::uint64_t kTrimWindowFrames = 480;  // 10 ms

  // targetFrames: the start-up depth, which is also the depth a backlog is trimmed
  // back to; at least one frame and below the 250 ms bound.
  explicit AudioJitterQueue(std::uint64_t targetFrames = kStartupFrames);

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
  std::uint64_t targetFrames() const { return targetFrames_; }
  // Discontinuity resets and dropped chunks since construction; never decreases.
  std::uint64_t droppedPackets() const { return droppedPackets_; }
  bool playing() const { return playing_; }
  // Backlog trims since construction and the frames the last one cut.
  std::uint64_t depthCorrections() const { return depthCorrections_; }
  std::uint64_t lastCorrectionFrames() const { return lastCorrectionFrames_; }

 private:
  struct Chunk {
    std::vector<std::uint8_t> samples;
    std::size_t consumed = 0;
    std::int64_t enqueuedAt = 0;
  };

  void dropOldest();
  void correctDepth(std::int64_t now);
  void cutQuietestWindows(std::uint64_t windows);

  std::deque<Chunk> chunks_;
  std::uint64_t queuedFrames_ = 0;
  std::uint64_t lastSequence_ = 0;
  std::uint64_t lastPts_ = 0;
  std::uint64_t expectedPts_ = 0;
  std::uint64_t droppedPackets_ = 0;
  std::int64_t fillStartedAt_ = 0;
  bool playing_ = false;
  std::uint64_t targetFrames_;
  std::int64_t startupWaitNs_;
  std::optional<std::int64_t> excessSince_;
  std::uint64_t depthCorrections_ = 0;
  std::uint64_t lastCorrectionFrames_ = 0;
};

}  // namespace lumaro::remote::platform::audio
