#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "audio/viewer/audio_playback.h"
#include "base/clock.h"
#include "base/steady_time.h"
#include "testing/log_line_collector.h"
#include "testing/pulse_fixture.h"

namespace lumaro::remote::platform::audio {
namespace {

using lumaro::remote::testing::PulseFixture;

// The playback thread of one run: opens the default output and plays the queue until
// stopped; keeps the error it ended with.
class PlaybackRun {
 public:
  explicit PlaybackRun(BufferedLogger& logger)
      : thread_([this, &logger](std::stop_token stop) {
          try {
            std::unique_ptr<AudioPlaybackOutput> output = openAudioPlayback();
            playRemoteAudio(*output, shared, stop, logger, *base::steadyClock());
          } catch (const std::exception& e) {
            std::lock_guard lock(shared.mutex);
            error_ = e.what();
          }
          std::lock_guard lock(shared.mutex);
          ended_ = true;
        }) {}

  // Feeds PCM into the queue as the network would: one 10 ms packet every 10 ms.
  void feed(const std::vector<std::int16_t>& pcm) {
    const std::size_t frames = pcm.size() / 2;
    auto next = std::chrono::steady_clock::now();
    for (std::size_t off = 0; off + 480 <= frames; off += 480) {
      wire::AudioFramePacket packet{++sequence_, static_cast<std::uint64_t>(base::steadyNowNs()),
                                    48000,       480,
                                    2,           std::vector<std::uint8_t>(480 * 4)};
      std::memcpy(packet.samples.data(), pcm.data() + off * 2, 480 * 4);
      {
        std::lock_guard lock(shared.mutex);
        shared.queue.pushPacket(packet, base::steadyNowNs());
      }
      next += std::chrono::milliseconds(10);
      std::this_thread::sleep_until(next);
    }
  }

  bool waitEnded(std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < deadline) {
      {
        std::lock_guard lock(shared.mutex);
        if (ended_) return true;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  }
  std::string stop() {
    thread_.request_stop();
    thread_.join();
    return error_;
  }

  PlaybackQueue shared;

 private:
  std::uint64_t sequence_ = 0;
  std::string error_;
  bool ended_ = false;
  std::jthread thread_;
};

class PulsePlaybackTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!PulseFixture::available()) GTEST_SKIP() << "pulseaudio and pactl are not installed";
  }
  testing::LogLineCollector log;
};

TEST_F(PulsePlaybackTest, PlaysTheQueuedToneOnTheDefaultOutput) {
  PulseFixture server;
  auto recording = server.record();
  PlaybackRun run(*log.logger);
  run.feed(testing::stereoTone(440, 0.5, std::chrono::milliseconds(600)));
  std::this_thread::sleep_for(std::chrono::milliseconds(150));  // the output's 40 ms plays out
  EXPECT_EQ(run.stop(), "");
  const std::vector<std::int16_t> recorded = recording->stop();
  const auto pcm = testing::audiblePart(recorded);
  // At least 400 of the 600 ms arrive, and what arrives is the tone.
  EXPECT_GE(pcm.size(), 48u * 2 * 400);
  EXPECT_GT(testing::toneShare(pcm, 440), 0.5);
  EXPECT_LT(testing::toneShare(pcm, 1000), 0.01);
  EXPECT_GT(testing::peakLevel(pcm), 12000);
  EXPECT_EQ(log.linesContaining("Audio playback started: ").size(), 1u);
}

TEST_F(PulsePlaybackTest, AnEmptyQueuePlaysSilence) {
  PulseFixture server;
  auto recording = server.record();
  PlaybackRun run(*log.logger);
  std::this_thread::sleep_for(std::chrono::milliseconds(400));
  EXPECT_EQ(run.stop(), "");
  const std::vector<std::int16_t> pcm = recording->stop();
  ASSERT_GE(pcm.size(), 48u * 2 * 200);
  EXPECT_EQ(testing::peakLevel(pcm), 0);
}

TEST_F(PulsePlaybackTest, ChangingTheDefaultOutputEndsPlayback) {
  PulseFixture server;
  PlaybackRun run(*log.logger);
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  server.addSinkAsDefault("other");
  ASSERT_TRUE(run.waitEnded(std::chrono::seconds(5)));
  EXPECT_EQ(run.stop(), "Default audio output changed; reconnect audio");
}

}  // namespace
}  // namespace lumaro::remote::platform::audio
