#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <span>
#include <stop_token>

#include "audio/viewer/audio_jitter_queue.h"
#include "base/clock.h"
#include "logging/buffered_logger.h"

namespace lumaro::remote::platform::audio {

// Playback of 48 kHz S16LE stereo on the default audio output. One object per
// playback run, created, used and destroyed on the playback thread; it plays on the
// output that was the default when it was opened. Every failure raises
// std::runtime_error with the designed step text. The platform implementation comes
// from openAudioPlayback().
class AudioPlaybackOutput {
 public:
  // Fills a zero-filled buffer of whole frames and returns the frames it wrote.
  using Fill = std::function<std::uint64_t(std::span<std::uint8_t>)>;

  virtual ~AudioPlaybackOutput() = default;

  // Raises "Default audio output changed; reconnect audio" when the default output is
  // no longer the one that was opened, or the step text when it cannot be read.
  virtual void checkDefaultOutput() = 0;

  // Frames the output accepts now without waiting ("Audio playback padding").
  virtual std::uint64_t availableFrames() = 0;

  // Submits `frames` frames produced by fill; the frames fill leaves alone are
  // silence. Returns what fill returned.
  virtual std::uint64_t submit(std::uint64_t frames, const Fill& fill) = 0;
};

// How deep the Viewer's playback buffers: the jitter queue's start-up depth (also the
// depth a backlog is trimmed back to) and the output's own buffer. The defaults hold
// 60 ms and 40 ms, enough to ride out a busy machine; the low-latency mode keeps 20 ms
// and 10 ms and accepts an occasional gap for it.
struct PlaybackBuffering {
  std::uint64_t startupFrames = AudioJitterQueue::kStartupFrames;
  std::uint32_t outputFrames = 1920;

  static constexpr PlaybackBuffering lowLatency() { return {960, 480}; }
};

// Opens the default output for playback and starts it (PulseAudio: a playback stream
// on the default sink asking for a buffer of bufferFrames). Defined in the platform
// layer.
std::unique_ptr<AudioPlaybackOutput> openAudioPlayback(std::uint32_t bufferFrames);

// The queue of one receive run and the mutex that guards it; shared by the receiver
// and the playback thread.
struct PlaybackQueue {
  explicit PlaybackQueue(std::uint64_t startupFrames = AudioJitterQueue::kStartupFrames)
      : queue(startupFrames) {}
  std::mutex mutex;
  AudioJitterQueue queue;
};

// The playback thread's body: the default-output check at the first turn and then one
// second after the end of the previous one; every 5 ms whatever part of the output's
// buffer is free is filled from the queue (silence when it has nothing); a warning
// line when droppedPackets changed and a progress line every 5 s. Returns when stop is
// requested (a sleep ends at once); raises on any failure (the caller stores the error
// and ends the run). clock gives the times, read under the queue's mutex too, and the
// sleeps.
void playRemoteAudio(AudioPlaybackOutput& output, PlaybackQueue& shared, std::stop_token stop,
                     BufferedLogger& logger, base::Clock& clock);

}  // namespace lumaro::remote::platform::audio
