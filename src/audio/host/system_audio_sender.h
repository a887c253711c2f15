#pragma once

#include <functional>
#include <stop_token>

#include "audio/audio_packet_callback.h"
#include "logging/buffered_logger.h"
#include "wire/frame.h"

namespace lumaro::remote::platform::audio {

// The writing side of an authenticated audio connection: sendFrame writes one
// AudioConfiguration or AudioFrame and raises when the connection fails or was shut
// down; shutdown may be called from any thread, any number of times.
struct AudioFrameSink {
  std::function<void(const wire::Frame&)> sendFrame;
  std::function<void()> shutdown;
};

// The Host's sender, run on the session's audio worker thread: sends the
// AudioConfiguration, starts a capture thread running capture (empty: the system's
// loopback capture) into a 250 ms send queue, and sends every queued packet as an
// AudioFrame until the session stops or capture ends; packets still queued then are
// discarded. Raises the capture thread's error first (a failing capture shuts the
// channel down), else a failed send's.
void sendSystemAudio(AudioFrameSink& channel, std::stop_token stop, BufferedLogger& logger,
                     const AudioCaptureFunction& capture);

}  // namespace lumaro::remote::platform::audio
