/*
 * Validates each received packet, resets on a break in sequence or time, and stores the samples as
 * chunks in a deque, keeping queuedFrames_ equal to their unread frames. fillBuffer drains chunks
 * oldest first after dropping stale ones and waiting out the start-up depth or time. On each fill
 * that plays it calls correctDepth, which times how long the depth stays above target plus margin
 * and then has cutQuietestWindows rebuild the deque without the lowest-energy 480-frame windows.
 * Every path that removes bytes subtracts their frames from queuedFrames_.
 */
#include "audio/viewer/audio_jitter_queue.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <stdexcept>

namespace lumaro::remote::platform::audio {

namespace {

constexpr std::uint64_t kNsPerSecond = 1'000'000'000;

// Sequence and PTS must be nonzero because a lastSequence_ of zero marks that no packet has been
// taken in yet; the byte count must match frames exactly, so every chunk holds whole frames.
bool packetValid(const wire::AudioFramePacket& packet) {
  return packet.sequence != 0 && packet.ptsNs != 0 && packet.sampleRate == wire::kAudioSampleRate &&
         packet.channels == wire::kAudioChannels && packet.frames >= 1 &&
         packet.frames <= wire::kMaxAudioFramesPerPacket &&
         packet.samples.size() == std::size_t{packet.frames} * wire::kAudioBytesPerFrame;
}

// Sum of squares of both channels of one S16LE stereo frame.
std::uint64_t frameEnergy(const std::uint8_t* frame) {
  std::uint64_t energy = 0;
  for (int channel = 0; channel < 2; ++channel) {
    // Two little-endian bytes form one signed 16-bit sample; bytes 0xFF, 0xFF give -1, whose
    // square is 1.
    const auto sample = static_cast<std::int16_t>(
        static_cast<std::uint16_t>(frame[channel * 2] | (frame[channel * 2 + 1] << 8)));
    energy += static_cast<std::uint64_t>(std::int64_t{sample} * sample);
  }
  return energy;
}

}  // namespace

// The start-up wait is the target turned into time: 2880 frames × 1e9 / 48000 = 60,000,000 ns.
AudioJitterQueue::AudioJitterQueue(std::uint64_t targetFrames)
    : targetFrames_(targetFrames),
      startupWaitNs_(
          static_cast<std::int64_t>(targetFrames * kNsPerSecond / wire::kAudioSampleRate)) {
  // The target must lie in 1..11999, because the queue never holds 12000 frames above its target.
  if (targetFrames == 0 || targetFrames >= kMaxQueuedFrames) {
    throw std::invalid_argument("Audio jitter queue target out of range");
  }
}

// Requires a non-empty deque. It subtracts only the unread frames, so a partly played chunk leaves
// the count right.
void AudioJitterQueue::dropOldest() {
  const Chunk& oldest = chunks_.front();
  queuedFrames_ -= (oldest.samples.size() - oldest.consumed) / wire::kAudioBytesPerFrame;
  chunks_.pop_front();
  ++droppedPackets_;
}

bool AudioJitterQueue::pushPacket(const wire::AudioFramePacket& packet, std::int64_t now) {
  if (!packetValid(packet)) throw std::runtime_error("Invalid PCM audio frame");
  // With no packet taken in yet, there is nothing to compare continuity against.
  if (lastSequence_ != 0) {
    // This returns before any field changes, so a refused packet does not move lastSequence_ or
    // expectedPts_.
    if (packet.sequence <= lastSequence_) return false;
    // After 10 ms packets at 1.00 s and 1.01 s, expectedPts_ is 1.02 s. A PTS of 1.12 s stays
    // continuous and 1.120000001 s resets. A PTS just below 1.02 s is an overlap and stays
    // continuous, but one below 1.01 s resets.
    const bool discontinuity =
        packet.sequence != lastSequence_ + 1 || packet.ptsNs < lastPts_ ||
        (packet.ptsNs > expectedPts_ && packet.ptsNs - expectedPts_ > kMaxForwardJumpNs);
    // One reset counts as one drop, however many chunks it clears; the new packet is then queued
    // as the first of a fresh run.
    if (discontinuity) {
      chunks_.clear();
      queuedFrames_ = 0;
      playing_ = false;
      ++droppedPackets_;
    }
  }
  lastSequence_ = packet.sequence;
  lastPts_ = packet.ptsNs;

  // For 480 frames this is 480 × 1e9 / 48000 = 10,000,000 ns.
  const std::uint64_t duration =
      std::uint64_t{packet.frames} * kNsPerSecond / wire::kAudioSampleRate;
  if (packet.ptsNs > std::numeric_limits<std::uint64_t>::max() - duration) {
    throw std::runtime_error("Audio PTS overflow");
  }
  expectedPts_ = packet.ptsNs + duration;

  // A 20000-frame packet keeps only its last 12000 frames, so `from` skips 8000 × 4 bytes.
  const std::uint64_t kept = std::min<std::uint64_t>(packet.frames, kMaxQueuedFrames);
  while (!chunks_.empty() && queuedFrames_ + kept > kMaxQueuedFrames) dropOldest();
  // When the deque is empty (fresh, reset or fully evicted), buffering starts over from this
  // packet's arrival.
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
    // Only the front chunk is checked, since chunks are pushed in arrival order. An age of exactly
    // 250 ms still plays and 1 ns more is dropped.
    if (now - chunks_.front().enqueuedAt > kMaxAgeNs) {
      dropOldest();
      if (chunks_.empty()) {
        playing_ = false;
        return 0;
      }
      continue;
    }
    // Buffering ends at the target depth or after startupWaitNs_. For example, five packets (2400
    // frames) queued at t give 0 at t + 59,999,999 ns and play at t + 60 ms.
    if (!playing_ && queuedFrames_ < targetFrames_ && now - fillStartedAt_ < startupWaitNs_) {
      return 0;  // still buffering
    }
    playing_ = true;
    // The trim runs before copying, so this fill already plays from the shortened queue.
    correctDepth(now);
    std::size_t written = 0;
    while (written < output.size()) {
      // Running dry mid-fill clears playing_, so the next arrival buffers to the target again.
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
  // This is reached only when the deque was empty on entry; the excess timer restarts with the
  // next backlog.
  playing_ = false;
  excessSince_.reset();
  return 0;
}

void AudioJitterQueue::correctDepth(std::int64_t now) {
  // At exactly target + 960 frames nothing is cut, so 20 ms above the target is kept for good.
  if (queuedFrames_ <= targetFrames_ + kExcessMarginFrames) {
    excessSince_.reset();
    return;
  }
  if (!excessSince_) {
    excessSince_ = now;
    return;
  }
  // The cut needs a fill at least one second after the first excess fill with the depth still
  // above the margin; a dip at or below the margin restarts the timer.
  if (now - *excessSince_ < kExcessPatienceNs) return;
  excessSince_.reset();
  // Whole windows only: 1440 frames over a 2880 target gives 3 windows, back to 2880. A 1000-frame
  // excess gives 2 windows and leaves 40 frames above.
  const std::uint64_t windows = (queuedFrames_ - targetFrames_) / kTrimWindowFrames;
  cutQuietestWindows(windows);
  ++depthCorrections_;
  lastCorrectionFrames_ = windows * kTrimWindowFrames;
}

void AudioJitterQueue::cutQuietestWindows(std::uint64_t windows) {
  // Windows count from the next frame to play; a partial window at the end is kept.
  const std::uint64_t whole = queuedFrames_ / kTrimWindowFrames;
  std::vector<std::uint64_t> energy(whole, 0);
  std::uint64_t frame = 0;
  for (const Chunk& chunk : chunks_) {
    for (std::size_t at = chunk.consumed; at < chunk.samples.size();
         at += wire::kAudioBytesPerFrame, ++frame) {
      if (frame / kTrimWindowFrames >= whole) break;
      energy[frame / kTrimWindowFrames] += frameEnergy(chunk.samples.data() + at);
    }
  }
  std::vector<std::uint64_t> order(whole);
  for (std::uint64_t i = 0; i < whole; ++i) order[i] = i;
  // Quietest first; among equals the earliest, so the cut is predictable.
  std::stable_sort(order.begin(), order.end(),
                   [&](std::uint64_t a, std::uint64_t b) { return energy[a] < energy[b]; });
  std::vector<bool> cut(whole, false);
  // The first `windows` entries of the sorted order are marked for cutting.
  for (std::uint64_t i = 0; i < windows && i < whole; ++i) cut[order[i]] = true;

  // Second pass: rebuild each chunk from its unread frames minus cut windows. Rebuilt chunks start
  // at consumed 0 but keep enqueuedAt, so age dropping still applies; a chunk emptied entirely is
  // removed.
  frame = 0;
  std::deque<Chunk> kept;
  for (Chunk& chunk : chunks_) {
    Chunk trimmed{{}, 0, chunk.enqueuedAt};
    trimmed.samples.reserve(chunk.samples.size() - chunk.consumed);
    for (std::size_t at = chunk.consumed; at < chunk.samples.size();
         at += wire::kAudioBytesPerFrame, ++frame) {
      const std::uint64_t window = frame / kTrimWindowFrames;
      if (window < whole && cut[window]) continue;
      trimmed.samples.insert(
          trimmed.samples.end(), chunk.samples.begin() + static_cast<std::ptrdiff_t>(at),
          chunk.samples.begin() + static_cast<std::ptrdiff_t>(at + wire::kAudioBytesPerFrame));
    }
    if (!trimmed.samples.empty()) kept.push_back(std::move(trimmed));
  }
  chunks_ = std::move(kept);
  queuedFrames_ -= std::min(windows, whole) * kTrimWindowFrames;
}

}  // namespace lumaro::remote::platform::audio
