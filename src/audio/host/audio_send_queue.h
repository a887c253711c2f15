#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <stop_token>

#include "wire/audio_frame_packet.h"

namespace lumaro::remote::platform::audio {

// The Host's queue between the capture thread and the sending worker of one run. It
// holds at most 12000 frames (250 ms): when the sender falls behind, the oldest audio
// goes, so new audio never waits longer than that. Thread-safe; one producer, one
// consumer.
class AudioSendQueue {
 public:
  static constexpr std::uint64_t kMaxQueuedFrames = 12000;

  // Capture thread. A packet of more than 12000 frames is dropped and nothing else
  // changes; otherwise the oldest packets make room, and the sender is woken.
  void push(const wire::AudioFramePacket& packet);

  // Worker thread. Blocks until a packet is queued or stop is requested; nothing on
  // stop (packets still queued are then discarded by the caller's run ending).
  std::optional<wire::AudioFramePacket> waitPop(std::stop_token stop);

  std::uint64_t queuedFrames() const;

 private:
  mutable std::mutex mutex_;
  std::condition_variable_any wake_;
  std::deque<wire::AudioFramePacket> packets_;
  std::uint64_t queuedFrames_ = 0;
};

}  // namespace lumaro::remote::platform::audio
