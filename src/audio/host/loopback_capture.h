#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <vector>

#include "audio/audio_packet_callback.h"
#include "base/clock.h"

namespace lumaro::remote::platform::audio {

// One buffer of the default output's mix as the audio server delivered it:
// 48 kHz S16LE stereo, interleaved.
struct CapturedAudio {
  std::vector<std::uint8_t> samples;  // frames × 4 bytes; zeros for silence
  std::uint32_t frames = 0;
  // Monotonic nanoseconds when its first frame was captured; 0 = unknown.
  std::uint64_t captureTimeNs = 0;
};

// Loopback capture of the default audio output. One object per capture run, created,
// used and destroyed on the capture thread; it captures the output that was the
// default when it was opened. Every failure raises std::runtime_error with the
// designed step text. The platform implementation comes from openLoopbackCapture().
class LoopbackCapture {
 public:
  virtual ~LoopbackCapture() = default;

  // Raises "Default audio output changed; reconnect audio" when the default output is
  // no longer the one that was opened, or the step text when it cannot be read.
  virtual void checkDefaultOutput() = 0;

  // The next captured buffer without waiting; nothing when none is ready. Raises
  // "Loopback packet exceeds one second" for a buffer of more than 48000 frames.
  virtual std::optional<CapturedAudio> read() = 0;
};

// Opens and starts loopback capture of the default output (PulseAudio: the default
// sink's monitor, @DEFAULT_MONITOR@). Defined in the platform layer.
std::unique_ptr<LoopbackCapture> openLoopbackCapture();

// Cuts one captured buffer into packets of at most 480 frames (10 ms) numbered from
// sequence + 1, stamped base + offset, where base is the buffer's capture time or,
// when unknown, now. Stops slicing when stop is requested.
void sliceCapturedAudio(const CapturedAudio& buffer, std::uint64_t now, std::uint64_t& sequence,
                        const std::stop_token& stop, const AudioPacketCallback& onPacket);

// The capture loop over an opened source: the default-output check at the first turn
// and then one second after the end of the previous one, a 5 ms sleep when nothing is
// ready, sequence numbers from 1. Returns when stop is requested (a sleep ends at
// once); raises on failure. clock gives the times and the sleeps.
void runLoopbackCapture(LoopbackCapture& source, std::stop_token stop,
                        const AudioPacketCallback& onPacket, base::Clock& clock);

// The default capture function (the shape of the configuration's capture hook):
// opens the platform capture and runs the loop on the calling thread.
void captureSystemAudio(std::stop_token stop, const AudioPacketCallback& onPacket);

}  // namespace lumaro::remote::platform::audio
