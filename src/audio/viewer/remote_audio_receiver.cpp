/*
 * Checks the frames of one audio connection and routes the packets it accepts. accept lets PCM
 * through only after a checked AudioConfiguration and only with rising sequences;
 * receiveRemoteAudio loops receive, accept, then hook or jitter queue. Without a hook, a playback
 * thread drains that queue. It shares the queue's mutex, an error slot and a local stop source
 * with the receiver. A failure on either side requests that stop and shuts the channel down, so
 * the other side ends too, and the playback thread is joined before any return.
 */
#include "audio/viewer/remote_audio_receiver.h"

#include <chrono>
#include <exception>
#include <stdexcept>
#include <string>
#include <thread>

#include "audio/audio_configuration.h"
#include "base/clock.h"
#include "base/steady_time.h"

namespace lumaro::remote::platform::audio {

std::optional<wire::AudioFramePacket> AudioFrameAcceptor::accept(const wire::Frame& frame) {
  if (frame.is(wire::MessageType::AudioConfiguration)) {
    checkAudioConfiguration(frame.payload);
    configured_ = true;
    return std::nullopt;
  }
  if (!configured_) throw std::runtime_error("Audio PCM before configuration");
  wire::AudioFramePacket packet;
  std::string error;
  if (!wire::parseAudioFrame(frame.payload, packet, error)) throw std::runtime_error(error);
  // lastAccepted_ starts at 0, so a first packet with sequence 0 is rejected. A gap such as 2 then
  // 4 is accepted, but the skipped 3 arriving afterwards is not.
  if (packet.sequence <= lastAccepted_) throw std::runtime_error("Audio sequence replay");
  lastAccepted_ = packet.sequence;
  return packet;
}

void receiveRemoteAudio(AudioFrameStream& channel, std::stop_token stop, BufferedLogger& logger,
                        const AudioPlaybackHook& hook, const PlaybackBuffering& buffering,
                        const AudioOutputOpener& openOutput) {
  std::stop_source local;
  // Shutting the channel is what wakes a receive that is blocked waiting for a frame, because the
  // loop condition is only checked between frames.
  const std::stop_callback onSessionStop(stop, [&] {
    local.request_stop();
    channel.shutdown();
  });

  PlaybackQueue shared(buffering.startupFrames);
  std::exception_ptr playbackError;  // guarded by shared.mutex
  std::jthread playback;
  if (!hook) {
    playback = std::jthread([&] {
      try {
        std::unique_ptr<AudioPlaybackOutput> output = openOutput(buffering.outputFrames);
        playRemoteAudio(*output, shared, local.get_token(), logger, *base::steadyClock());
      } catch (...) {
        {
          std::lock_guard lock(shared.mutex);
          playbackError = std::current_exception();
        }
        local.request_stop();
        channel.shutdown();
      }
    });
  }
  // This runs on both the normal and the failing path. It joins first, so playbackError is final
  // when it is read, and a playback error is rethrown in place of a normal return.
  const auto endPlayback = [&] {
    local.request_stop();
    if (playback.joinable()) playback.join();
    std::lock_guard lock(shared.mutex);
    if (playbackError) std::rethrow_exception(playbackError);
  };

  try {
    AudioFrameAcceptor acceptor;
    bool firstLogged = false;
    while (!local.stop_requested()) {
      const wire::Frame frame = channel.receive();
      std::optional<wire::AudioFramePacket> packet = acceptor.accept(frame);
      if (!packet) continue;
      if (!firstLogged) {
        logger.log(LogCategory::Audio, LogLevel::Info,
                   "First audio PCM received: 48000Hz stereo S16LE, frames=" +
                       std::to_string(packet->frames));
        firstLogged = true;
      }
      if (hook) {
        hook(*packet);
      } else {
        std::lock_guard lock(shared.mutex);
        shared.queue.pushPacket(*packet, base::steadyNowNs());
      }
    }
  } catch (...) {
    local.request_stop();
    channel.shutdown();
    endPlayback();  // the playback thread's error, when it has one, explains this one
    throw;
  }
  endPlayback();
}

}  // namespace lumaro::remote::platform::audio
