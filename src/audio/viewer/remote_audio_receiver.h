#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <stop_token>

#include "audio/audio_packet_callback.h"
#include "audio/viewer/audio_playback.h"
#include "logging/buffered_logger.h"
#include "wire/audio_frame_packet.h"
#include "wire/frame.h"

namespace lumaro::remote::platform::audio {

// The reading side of an authenticated audio connection: receive blocks for the next
// AudioConfiguration or AudioFrame and raises when the connection fails, closes or is
// shut down; shutdown may be called from any thread, any number of times.
struct AudioFrameStream {
  std::function<wire::Frame()> receive;
  std::function<void()> shutdown;
};

// Opens the output with a buffer of the given frames (openAudioPlayback, or a test's).
using AudioOutputOpener = std::function<std::unique_ptr<AudioPlaybackOutput>(std::uint32_t)>;

// Checks the frames of one audio connection in order: the AudioConfiguration must
// come before any PCM (a later one is checked again), and every packet's sequence
// must be greater than the last accepted one. Pure; one thread.
class AudioFrameAcceptor {
 public:
  // The packet to play, or nothing for an AudioConfiguration. Raises "Audio PCM before
  // configuration", the configuration's texts, the AudioFrame parser's text, or
  // "Audio sequence replay".
  std::optional<wire::AudioFramePacket> accept(const wire::Frame& frame);

 private:
  bool configured_ = false;
  std::uint64_t lastAccepted_ = 0;
};

// The Viewer's receiver, run on the session's audio worker thread: reads the channel
// until the session stops, handing each accepted packet to hook or, without one, to a
// jitter queue that a playback thread (opened by openOutput) drains into the default
// output, both sized by buffering. Logs the first packet. Returns when the session stops; raises on
// any failure, the playback thread's error first (a failing playback thread shuts the channel down,
// so receiving fails too).
void receiveRemoteAudio(AudioFrameStream& channel, std::stop_token stop, BufferedLogger& logger,
                        const AudioPlaybackHook& hook, const PlaybackBuffering& buffering = {},
                        const AudioOutputOpener& openOutput = openAudioPlayback);

}  // namespace lumaro::remote::platform::audio
