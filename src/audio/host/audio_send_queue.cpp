/*
 * A bounded single-producer, single-consumer queue. push adds a captured packet and evicts the
 * oldest ones until the total fits 12000 frames, and waitPop blocks the sender until a packet or a
 * stop arrives. queuedFrames_ equals the sum of frames in packets_ and is updated only under the
 * one mutex.
 */
#include "audio/host/audio_send_queue.h"

namespace lumaro::remote::platform::audio {

void AudioSendQueue::push(const wire::AudioFramePacket& packet) {
  {
    std::lock_guard lock(mutex_);
    if (packet.frames > kMaxQueuedFrames) return;
    // For example, with 10560 frames queued in 480-frame packets, a 1920-frame packet evicts one
    // packet, leaving exactly 12000.
    while (!packets_.empty() && queuedFrames_ + packet.frames > kMaxQueuedFrames) {
      queuedFrames_ -= packets_.front().frames;
      packets_.pop_front();
    }
    packets_.push_back(packet);
    queuedFrames_ += packet.frames;
  }
  // The notify comes after the lock is released, so the woken sender does not immediately block on
  // the mutex.
  wake_.notify_one();
}

std::optional<wire::AudioFramePacket> AudioSendQueue::waitPop(std::stop_token stop) {
  std::unique_lock lock(mutex_);
  // The stop_token overload also returns when stop is requested, and a stop wins: nothing is
  // returned even if packets remain queued.
  wake_.wait(lock, stop, [this] { return !packets_.empty(); });
  if (stop.stop_requested()) return std::nullopt;
  wire::AudioFramePacket packet = std::move(packets_.front());
  packets_.pop_front();
  queuedFrames_ -= packet.frames;
  return packet;
}

std::uint64_t AudioSendQueue::queuedFrames() const {
  std::lock_guard lock(mutex_);
  return queuedFrames_;
}

}  // namespace lumaro::remote::platform::audio
