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
  explicit PlaybackRun(BufferedLogger& logger, PlaybackBuffering buffering = {})
      : shared(buffering.startupFrames), thread_([this, &logger, buffering](std::stop_token stop) {
          try {
            std::unique_ptr<AudioPlaybackOutput> output = openAudioPlayback(buffering.outputFrames);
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
  struct Case {
    PlaybackBuffering buffering;
    const char* started;
  };
  for (const Case& c :
       {Case{{}, "startup=60ms"}, Case{PlaybackBuffering::lowLatency(), "startup=20ms"}}) {
    SCOPED_TRACE(c.started);
    testing::LogLineCollector runLog;
    PulseFixture server;
    auto recording = server.record();
    PlaybackRun run(*runLog.logger, c.buffering);
    run.feed(testing::stereoTone(440, 0.5, std::chrono::milliseconds(600)));
    std::this_thread::sleep_for(std::chrono::milliseconds(150));  // the output's buffer plays out
    EXPECT_EQ(run.stop(), "");
    const std::vector<std::int16_t> recorded = recording->stop();
    const auto pcm = testing::audiblePart(recorded);
    // At least 400 of the 600 ms arrive, and what arrives is the tone.
    EXPECT_GE(pcm.size(), 48u * 2 * 400);
    EXPECT_GT(testing::toneShare(pcm, 440), 0.5);
    EXPECT_LT(testing::toneShare(pcm, 1000), 0.01);
    EXPECT_GT(testing::peakLevel(pcm), 12000);
    runLog.logger->stop();
    const auto started = runLog.linesContaining("Audio playback started: ");
    ASSERT_EQ(started.size(), 1u);
    EXPECT_NE(started[0].find(c.started), std::string::npos) << started[0];
  }
}

// The output's own buffer is the one the session asked for: 40 ms, or 10 ms in the
// low-latency mode. An empty, started stream accepts most of its buffer at once (the
// server keeps a part of it for its own latency), never more, so the two sizes are
// told apart by ranges that do not overlap.
TEST_F(PulsePlaybackTest, TheOutputHoldsTheBufferTheSessionAskedFor) {
  PulseFixture server;
  for (const PlaybackBuffering buffering : {PlaybackBuffering{}, PlaybackBuffering::lowLatency()}) {
    SCOPED_TRACE(buffering.outputFrames);
    const std::unique_ptr<AudioPlaybackOutput> output = openAudioPlayback(buffering.outputFrames);
    const std::uint64_t free = output->availableFrames();
    EXPECT_LE(free, buffering.outputFrames);
    EXPECT_GT(free, buffering.outputFrames / 2);
  }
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
