/*
 * Runs a session's audio worker. It authenticates the audio channel against the protocol snapshot
 * and wipes the offer's token whether that succeeds or throws. It then marks the status active and
 * hands the channel to runStream, which chooses the sender or the receiver by role. Any exception
 * from authentication or streaming becomes a failure text, which is reported only when the
 * session's stop was not requested. Every path ends by clearing the stop callback at the close of
 * the inner block, shutting the channel down and setting audioActive false.
 */
#include "session/session_audio.h"

#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "audio/host/system_audio_sender.h"
#include "audio/viewer/remote_audio_receiver.h"
#include "base/secure_wipe.h"

namespace lumaro::remote {

namespace audio = platform::audio;

namespace {

constexpr const char* kChannelFailed = "Audio channel failed";

// Adapts the channel to the Host's sink (send and shutdown) or to the Viewer's stream (receive and
// shutdown), then blocks in the sender or receiver until it returns; the lambdas hold the channel
// by reference, so it must outlive this call.
void runStream(Session& session, const ServiceConfig& config, audio::AudioChannel& channel,
               std::stop_token stop) {
  // The sender and receiver log through a logger; a configuration without one (tests)
  // gets a local one that keeps nothing.
  std::shared_ptr<BufferedLogger> logger = config.logger;
  if (!logger) {
    logger = std::make_shared<BufferedLogger>([](std::span<const LogRecord>) { return true; });
  }
  if (session.role() == SessionRole::Host) {
    audio::AudioFrameSink sink{[&channel](const wire::Frame& frame) { channel.sendFrame(frame); },
                               [&channel] { channel.shutdown(); }};
    audio::sendSystemAudio(sink, stop, *logger, config.captureHook);
  } else {
    audio::AudioFrameStream source{[&channel] { return channel.receive(); },
                                   [&channel] { channel.shutdown(); }};
    audio::receiveRemoteAudio(
        source, stop, *logger, config.playbackHook,
        config.lowLatency ? audio::PlaybackBuffering::lowLatency() : audio::PlaybackBuffering{});
  }
}

}  // namespace

void runSessionAudio(Session& session, const ServiceConfig& config, audio::AudioChannel& channel,
                     const wire::ProtocolState& snapshot, audio::AudioOffer& offer,
                     std::stop_token stop) {
  const auto log = [&config](LogLevel level, const std::string& text) {
    if (config.logger) config.logger->log(LogCategory::Audio, level, text);
  };
  std::optional<std::string> failure;
  {
    // Registered only after authentication succeeds, so a stop during streaming calls
    // channel.shutdown(); it lives in this block so it is destroyed before the final shutdown
    // below.
    std::optional<std::stop_callback<std::function<void()>>> shutdownOnStop;
    try {
      try {
        channel.authenticate(snapshot, offer, stop);
      } catch (...) {
        base::secureWipe(offer.token);
        throw;
      }
      base::secureWipe(offer.token);
      shutdownOnStop.emplace(stop, std::function<void()>([&channel] { channel.shutdown(); }));
      const bool host = session.role() == SessionRole::Host;
      session.updateStatus([host](ServiceStatus& status) {
        status.audioActive = true;
        status.audioStatus = host ? "Sharing system audio" : "Remote audio enabled";
      });
      log(LogLevel::Info,
          "Audio TLS authenticated: same Control peer/key/interface and single-use token");
      runStream(session, config, channel, stop);
    } catch (const std::exception& error) {
      // An exception whose what() is empty falls back to kChannelFailed, so the status never reads
      // just "Audio unavailable: ".
      failure = *error.what() != '\0' ? error.what() : kChannelFailed;
    } catch (...) {
      failure = kChannelFailed;
    }
  }
  // A failure after a stop request is the expected end of a stopping session, so it is neither
  // logged nor shown and the earlier status text stays.
  if (failure && !stop.stop_requested()) {
    log(LogLevel::Warning, "Audio stopped; video and HID continue: " + *failure);
    session.updateStatus(
        [&](ServiceStatus& status) { status.audioStatus = "Audio unavailable: " + *failure; });
  }
  channel.shutdown();
  session.updateStatus([](ServiceStatus& status) { status.audioActive = false; });
}

}  // namespace lumaro::remote
