#include "audio/viewer/audio_jitter_queue.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <stdexcept>

namespace lumaro::remote::platform::audio {

namespace {

constexpr std::uint64_t kNsPerSecond = 1'000'000'000;

bool packetValid(const wire::AudioFramePacket& packet) {
  return packet.sequence != 0 && packet.ptsNs != 0 && packet.sampleRate == wire::kAudioSampleRate &&
         packet.channels == wire::kAudioChannels && packet.frames >= 1 &&
         packet.frames <= wire::kMaxAudioFramesPerPacket &&
         packet.samples.size() == std::size_t{packet.frames} * wire::kAudioBytesPerFrame;
}

}  // namespace

void AudioJitterQueue::dropOldest() {
  const Chunk& oldest = chunks_.front();
  queuedFrames_ -= (oldest.samples.size() - oldest.consumed) / wire::kAudioBytesPerFrame;
  chunks_.pop_front();
  ++droppedPackets_;
}

bool AudioJitterQueue::pushPacket(const wire::AudioFramePacket& packet, std::int64_t now) {
  if (!packetValid(packet)) throw std::runtime_error("Invalid PCM audio frame");
  if (lastSequence_ != 0) {
    if (packet.sequence <= lastSequence_) return false;
    const bool discontinuity =
        packet.sequence != lastSequence_ + 1 || packet.ptsNs < lastPts_ ||
        (packet.ptsNs > expectedPts_ && packet.ptsNs - expectedPts_ > kMaxForwardJumpNs);
    if (discontinuity) {
      chunks_.clear();
      queuedFrames_ = 0;
      playing_ = false;
      ++droppedPackets_;
    }
  }
  lastSequence_ = packet.sequence;
  lastPts_ = packet.ptsNs;

  const std::uint64_t duration =
      std::uint64_t{packet.frames} * kNsPerSecond / wire::kAudioSampleRate;
  if (packet.ptsNs > std::numeric_limits<std::uint64_t>::max() - duration) {
    throw std::runtime_error("Audio PTS overflow");
  }
  expectedPts_ = packet.ptsNs + duration;

  const std::uint64_t kept = std::min<std::uint64_t>(packet.frames, kMaxQueuedFrames);
  while (!chunks_.empty() && queuedFrames_ + kept > kMaxQueuedFrames) dropOldest();
  if (chunks_.empty()) {
    fillStartedAt_ = now;
    playing_ = false;
  }
  const auto from = static_cast<std::ptrdiff_t>((packet.frames - kept) * wire::kAudioBytesPerFrame);
  chunks_.push_back(Chunk{
      std::vector<std::uint8_t>(packet.samples.begin() + from, packet.samples.end()), 0, now});
  queuedFrames_ += kept;
  return true;
}

std::uint64_t AudioJitterQueue::fillBuffer(std::span<std::uint8_t> output, std::int64_t now) {
  if (output.size() % wire::kAudioBytesPerFrame != 0) {
    throw std::runtime_error("PCM output alignment");
  }
  while (!chunks_.empty()) {
    if (now - chunks_.front().enqueuedAt > kMaxAgeNs) {
      dropOldest();
      if (chunks_.empty()) {
        playing_ = false;
        return 0;
      }
      continue;
    }
    if (!playing_ && queuedFrames_ < kStartupFrames && now - fillStartedAt_ < kStartupWaitNs) {
      return 0;  // still buffering
    }
    playing_ = true;
    std::size_t written = 0;
    while (written < output.size()) {
      if (chunks_.empty()) {
        playing_ = false;
        return written / wire::kAudioBytesPerFrame;
      }
      Chunk& oldest = chunks_.front();
      const std::size_t n =
          std::min(oldest.samples.size() - oldest.consumed, output.size() - written);
      std::memcpy(output.data() + written, oldest.samples.data() + oldest.consumed, n);
      oldest.consumed += n;
      written += n;
      queuedFrames_ -= n / wire::kAudioBytesPerFrame;
      if (oldest.consumed == oldest.samples.size()) chunks_.pop_front();
    }
    if (chunks_.empty()) playing_ = false;
    return written / wire::kAudioBytesPerFrame;
  }
  playing_ = false;
  return 0;
}

}  // namespace lumaro::remote::platform::audio
