/*
 * Drives receiveRemoteAudio against a scripted connection that hands out a fixed list of frames
 * and then blocks until it is shut down, failing as a closed channel does. The table test checks
 * which sequences reach the hook and which text ends the run. The other tests check that a session
 * stop ends a run without error, and that a failing output opener's text is what the run raises.
 * Every test also checks that the channel was shut down at least once.
 */
#include "audio/viewer/remote_audio_receiver.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <deque>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include "audio/audio_configuration.h"
#include "testing/error_of.h"
#include "testing/log_line_collector.h"

namespace lumaro::remote::platform::audio {
namespace {

using testing::errorOf;

// A connection that delivers scripted frames, then blocks until it is shut down and
// fails as a shut-down channel does.
class ScriptedConnection {
 public:
  explicit ScriptedConnection(std::vector<wire::Frame> frames)
      : frames_(frames.begin(), frames.end()) {}

  AudioFrameStream stream() {
    return {[this] { return receive(); }, [this] { shutdown(); }};
  }
  int shutdowns() {
    std::lock_guard lock(mutex_);
    return shutdowns_;
  }

 private:
  wire::Frame receive() {
    std::unique_lock lock(mutex_);
    if (!frames_.empty()) {
      wire::Frame frame = std::move(frames_.front());
      frames_.pop_front();
      return frame;
    }
    // Because the connection blocks instead of failing when the script runs out, a run can only
    // end through shutdown. That is why shutdowns() ≥ 1 proves the receiver shut the channel down
    // itself.
    wake_.wait(lock, [this] { return shutdowns_ > 0; });
    throw std::runtime_error("Audio channel failed");
  }
  void shutdown() {
    {
      std::lock_guard lock(mutex_);
      ++shutdowns_;
    }
    wake_.notify_all();
  }

  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<wire::Frame> frames_;
  int shutdowns_ = 0;
};

// The payload is frames × 4 bytes, all 1, so 480 frames give 1920 bytes.
wire::Frame pcm(std::uint64_t sequence, std::uint32_t frames = 480) {
  wire::AudioFramePacket packet{sequence, sequence * 10'000'000,
                                48000,    frames,
                                2,        std::vector<std::uint8_t>(std::size_t{frames} * 4, 1)};
  return {38, 0, wire::buildAudioFrame(packet)};
}

wire::Frame configuration(const std::string& text) {
  return {37, 0, std::vector<std::uint8_t>(text.begin(), text.end())};
}

TEST(RemoteAudioReceiverTest, AcceptsPcmOnlyAfterTheConfigurationAndNeverAReplay) {
  const wire::Frame config = audioConfigurationMessage();
  struct Case {
    const char* name;
    std::vector<wire::Frame> frames;
    std::vector<std::uint64_t> played;
    std::string error;
  };
  // Sequences 1, 2 and 4 each exceed the last accepted one, so all three play. Then 3 is not
  // greater than 4 and ends the run.
  const Case cases[] = {
      {"PCM before the configuration", {pcm(1)}, {}, "Audio PCM before configuration"},
      {"gap then the skipped packet",
       {config, pcm(1), pcm(2), pcm(4), pcm(3)},
       {1, 2, 4},
       "Audio sequence replay"},
      {"repeated packet", {config, pcm(5), pcm(5)}, {5}, "Audio sequence replay"},
      {"a later configuration is checked again",
       {config, pcm(1), configuration(R"({"codec":"pcm-s16le","sampleRate":44100,"channels":2})")},
       {1},
       "Unsupported audio configuration"},
      {"a broken AudioFrame",
       {config, wire::Frame{38, 0, {1, 2, 3}}},
       {},
       "unsupported audio frame packet"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testing::LogLineCollector log;
    ScriptedConnection connection(c.frames);
    AudioFrameStream stream = connection.stream();
    std::vector<std::uint64_t> played;
    EXPECT_EQ(errorOf([&] {
                receiveRemoteAudio(
                    stream, std::stop_token{}, *log.logger,
                    [&](const wire::AudioFramePacket& p) { played.push_back(p.sequence); });
              }),
              c.error);
    EXPECT_EQ(played, c.played);
    EXPECT_GE(connection.shutdowns(), 1);
    log.logger->stop();
    // The first-packet line is logged once whenever any packet was accepted, and never otherwise.
    EXPECT_EQ(
        log.linesContaining("First audio PCM received: 48000Hz stereo S16LE, frames=480").size(),
        c.played.empty() ? 0u : 1u);
  }
}

TEST(RemoteAudioReceiverTest, SessionStopShutsTheChannelDownAndEndsReceiving) {
  testing::LogLineCollector log;
  ScriptedConnection connection({audioConfigurationMessage(), pcm(1)});
  AudioFrameStream stream = connection.stream();
  std::stop_source session;
  std::vector<std::uint64_t> played;
  const std::string error = errorOf([&] {
    receiveRemoteAudio(stream, session.get_token(), *log.logger,
                       [&](const wire::AudioFramePacket& p) {
                         played.push_back(p.sequence);
                         // The stop callback runs inside request_stop, so the local stop is
                         // already set when the hook returns. The loop then exits before the next
                         // receive, and the run ends without an error.
                         session.request_stop();
                       });
  });
  // A stop is the normal end of a run, not a failure.
  EXPECT_EQ(error, "(no error)");
  EXPECT_EQ(played, std::vector<std::uint64_t>{1});
  EXPECT_GE(connection.shutdowns(), 1);
}

TEST(RemoteAudioReceiverTest, APlaybackFailureEndsTheRunWithItsOwnText) {
  testing::LogLineCollector log;
  ScriptedConnection connection({audioConfigurationMessage(), pcm(1)});
  AudioFrameStream stream = connection.stream();
  const std::string error = errorOf([&] {
    receiveRemoteAudio(
        stream, std::stop_token{}, *log.logger, {}, {},
        [](std::uint32_t) -> std::unique_ptr<AudioPlaybackOutput> {
          throw std::runtime_error("Get default audio output failed (No such entity)");
        });
  });
  EXPECT_EQ(error, "Get default audio output failed (No such entity)");
  EXPECT_GE(connection.shutdowns(), 1);
}

}  // namespace
}  // namespace lumaro::remote::platform::audio
