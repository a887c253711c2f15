#include "audio/viewer/audio_playback.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "base/manual_clock.h"
#include "testing/error_of.h"
#include "testing/log_line_collector.h"

namespace lumaro::remote::platform::audio {
namespace {

using testing::errorOf;

constexpr std::int64_t kTurnNs = 100'000'000;

// An output that accepts 480 frames per turn, keeps what it was given, advances the
// test clock by 100 ms per turn and stops the run after a number of turns.
class ScriptedOutput final : public AudioPlaybackOutput {
 public:
  base::ManualClock clock;
  int turns = 0;
  int stopAfter = 60;
  int failCheckAt = -1;
  std::stop_source stop;
  std::vector<std::int64_t> checkTimes;
  std::vector<std::uint64_t> rendered;
  std::vector<std::uint8_t> played;

  void checkDefaultOutput() override {
    checkTimes.push_back(clock.nowNs());
    if (static_cast<int>(checkTimes.size()) == failCheckAt) {
      throw std::runtime_error("Default audio output changed; reconnect audio");
    }
  }
  std::uint64_t availableFrames() override { return 480; }
  std::uint64_t submit(std::uint64_t frames, const Fill& fill) override {
    std::vector<std::uint8_t> buffer(frames * 4, 0);
    rendered.push_back(fill(buffer));
    played.insert(played.end(), buffer.begin(), buffer.end());
    clock.advance(std::chrono::nanoseconds(kTurnNs));
    if (++turns == stopAfter) stop.request_stop();
    return rendered.back();
  }
};

wire::AudioFramePacket packet(std::uint64_t sequence) {
  return {sequence, sequence * 10'000'000,
          48000,    480,
          2,        std::vector<std::uint8_t>(480 * 4, static_cast<std::uint8_t>(sequence))};
}

TEST(AudioPlaybackTest, PlaysTheQueueThenSilenceWithOneDropLineAndProgress) {
  testing::LogLineCollector log;
  ScriptedOutput output;
  PlaybackQueue shared;
  for (std::uint64_t s = 1; s <= 6; ++s) shared.queue.pushPacket(packet(s), 0);

  playRemoteAudio(output, shared, output.stop.get_token(), *log.logger, output.clock);
  log.logger->stop();

  // Three turns play packets 1..3; at 300 ms the other three have waited too long.
  ASSERT_EQ(output.rendered.size(), 60u);
  EXPECT_EQ(output.rendered[0], 480u);
  EXPECT_EQ(output.rendered[2], 480u);
  EXPECT_EQ(output.rendered[3], 0u);
  EXPECT_EQ(output.played[0], 1);
  EXPECT_EQ(output.played[2 * 480 * 4], 3);
  for (std::size_t i = 3 * 480 * 4; i < output.played.size(); ++i) ASSERT_EQ(output.played[i], 0);
  // Three drops between two turns give one line with the final count.
  const auto drops = log.linesContaining("Audio playback backlog/discontinuity reset");
  ASSERT_EQ(drops.size(), 1u);
  EXPECT_NE(drops[0].find("droppedPackets=3"), std::string::npos);
  // Silence does not count as submitted audio.
  const auto progress = log.linesContaining("Audio render progress: PCM frames submitted=");
  ASSERT_EQ(progress.size(), 1u);
  EXPECT_NE(progress[0].find("submitted=1440"), std::string::npos);
  EXPECT_EQ(log.linesContaining("Audio playback started: ").size(), 1u);
  // The output is checked at the first turn and then every second.
  EXPECT_EQ(output.checkTimes,
            (std::vector<std::int64_t>{0, 1'000'000'000, 2'000'000'000, 3'000'000'000,
                                       4'000'000'000, 5'000'000'000}));
}

TEST(AudioPlaybackTest, AFailedOutputCheckEndsPlayback) {
  testing::LogLineCollector log;
  ScriptedOutput output;
  output.failCheckAt = 2;
  PlaybackQueue shared;
  EXPECT_EQ(errorOf([&] {
              playRemoteAudio(output, shared, output.stop.get_token(), *log.logger, output.clock);
            }),
            "Default audio output changed; reconnect audio");
  EXPECT_EQ(output.turns, 10);
}

}  // namespace
}  // namespace lumaro::remote::platform::audio
