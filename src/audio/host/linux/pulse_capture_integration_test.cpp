/*
 * Runs captureSystemAudio against a real PulseAudio server that PulseFixture sets up, and skips
 * when the tools are missing. CaptureRun starts capture on its own thread as it is constructed. It
 * records packets and the final error text under one mutex. Tests poll it with waitUntil, then
 * call stop(), which requests stop and joins before the packets are read. The tests check packet
 * numbering, size and timestamps, that a played tone comes back, that silence stays zeros, that a
 * new default output ends capture, and the error text of each failed setup.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "audio/host/loopback_capture.h"
#include "base/steady_time.h"
#include "testing/pulse_fixture.h"

namespace lumaro::remote::platform::audio {
namespace {

using lumaro::remote::testing::PulseFixture;
using wire::AudioFramePacket;

// captureSystemAudio on its own thread, collecting packets and the error it ends with.
class CaptureRun {
 public:
  CaptureRun()
      : thread_([this](std::stop_token stop) {
          // Any exception ends the run with its what() text kept. ended_ is set on both paths, so
          // a wait on ended() also returns after a failure.
          try {
            captureSystemAudio(stop, [this](const AudioFramePacket& p) {
              std::lock_guard lock(mutex_);
              packets_.push_back(p);
            });
          } catch (const std::exception& e) {
            std::lock_guard lock(mutex_);
            error_ = e.what();
          }
          std::lock_guard lock(mutex_);
          ended_ = true;
        }) {}

  // Polls until pred holds (with the lock held) or the deadline passes.
  bool waitUntil(const std::function<bool()>& pred, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < deadline) {
      {
        std::lock_guard lock(mutex_);
        if (pred()) return true;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    std::lock_guard lock(mutex_);
    return pred();
  }
  // packetCount() and ended() take no lock, so call them only from a predicate given to waitUntil,
  // which holds mutex_.
  std::size_t packetCount() const { return packets_.size(); }
  bool ended() const { return ended_; }

  // After join the capture thread is gone, so packets_ can be read without the lock.
  std::vector<AudioFramePacket> stop() {
    thread_.request_stop();
    thread_.join();
    return packets_;
  }
  std::string error() {
    std::lock_guard lock(mutex_);
    return error_;
  }

 private:
  std::mutex mutex_;
  std::vector<AudioFramePacket> packets_;
  std::string error_;
  bool ended_ = false;
  std::jthread thread_;
};

// Rebuilds signed 16-bit samples from little-endian byte pairs, with both channels interleaved;
// for example, bytes 0x34, 0x12 give 0x1234. An odd trailing byte is skipped.
std::vector<std::int16_t> pcmOf(const std::vector<AudioFramePacket>& packets) {
  std::vector<std::int16_t> pcm;
  for (const AudioFramePacket& p : packets) {
    for (std::size_t i = 0; i + 1 < p.samples.size(); i += 2) {
      pcm.push_back(static_cast<std::int16_t>(p.samples[i] | (p.samples[i + 1] << 8)));
    }
  }
  return pcm;
}

class PulseCaptureTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!PulseFixture::available()) GTEST_SKIP() << "pulseaudio and pactl are not installed";
  }
};

TEST_F(PulseCaptureTest, CapturesWhatTheDefaultOutputPlaysAsNumberedTenMillisecondPackets) {
  PulseFixture server;
  CaptureRun run;
  // Capture is running once the monitor delivers (the null sink plays silence).
  ASSERT_TRUE(
      run.waitUntil([&] { return run.packetCount() > 0 || run.ended(); }, std::chrono::seconds(5)));
  ASSERT_EQ(run.error(), "");
  const std::uint64_t before = static_cast<std::uint64_t>(base::steadyNowNs());
  server.play(testing::stereoTone(440, 0.5, std::chrono::milliseconds(500)));
  const std::uint64_t after = static_cast<std::uint64_t>(base::steadyNowNs());
  // 500 ms at 48 kHz is 48000 * 500 / 1000 = 24000 frames.
  const std::size_t expectedFrames = 48000 * 500 / 1000;
  std::vector<AudioFramePacket> packets = run.stop();
  ASSERT_EQ(run.error(), "");

  // Sequence numbers count packets from 1 without gaps; no packet exceeds 10 ms;
  // capture times run on the monotonic clock of this process.
  ASSERT_FALSE(packets.empty());
  for (std::size_t i = 0; i < packets.size(); ++i) {
    ASSERT_EQ(packets[i].sequence, i + 1);
    ASSERT_GE(packets[i].frames, 1u);
    ASSERT_LE(packets[i].frames, 480u);
    ASSERT_EQ(packets[i].samples.size(), packets[i].frames * 4u);
    if (i > 0) {
      // Continuous for the Viewer's queue: never back, never a jump beyond 100 ms.
      const std::uint64_t end =
          packets[i - 1].ptsNs + std::uint64_t{packets[i - 1].frames} * 1'000'000'000 / 48000;
      ASSERT_GE(packets[i].ptsNs, packets[i - 1].ptsNs) << i;
      ASSERT_LE(packets[i].ptsNs, end + 100'000'000) << i;
    }
  }
  EXPECT_LE(packets.back().ptsNs, static_cast<std::uint64_t>(base::steadyNowNs()));

  // The tone is there: pick the packets captured while it played.
  std::vector<AudioFramePacket> during;
  for (const AudioFramePacket& p : packets) {
    // Only packets stamped between the two clock reads around play() count, which works because
    // capture times use the same clock as steadyNowNs.
    if (p.ptsNs >= before && p.ptsNs <= after) during.push_back(p);
  }
  const std::vector<std::int16_t> pcm = pcmOf(during);
  // pcm holds two samples per frame, so pcm.size() / 2 is a frame count; at least half of the
  // 24000 tone frames must fall in the window.
  ASSERT_GE(pcm.size() / 2, expectedFrames / 2);
  EXPECT_GT(testing::toneShare(pcm, 440), 0.5);
  EXPECT_LT(testing::toneShare(pcm, 1000), 0.01);
  EXPECT_GT(testing::peakLevel(pcm), 12000);
}

TEST_F(PulseCaptureTest, SilenceStaysSilence) {
  PulseFixture server;
  CaptureRun run;
  // 300 ms of captured audio with nothing playing.
  ASSERT_TRUE(run.waitUntil([&] { return run.packetCount() >= 30 || run.ended(); },
                            std::chrono::seconds(5)));
  std::vector<AudioFramePacket> packets = run.stop();
  ASSERT_EQ(run.error(), "");
  // Packets keep arriving while nothing plays, rather than leaving a gap, and every sample in them
  // must be zero.
  ASSERT_GE(packets.size(), 30u);
  EXPECT_EQ(testing::peakLevel(pcmOf(packets)), 0);
}

TEST_F(PulseCaptureTest, ChangingTheDefaultOutputEndsCaptureWithinAboutOneSecond) {
  PulseFixture server;
  CaptureRun run;
  ASSERT_TRUE(
      run.waitUntil([&] { return run.packetCount() > 0 || run.ended(); }, std::chrono::seconds(5)));
  // Capture checks the default output about once a second, so the first check after this switch
  // throws and ends the run; the 5 s wait leaves room for that.
  server.addSinkAsDefault("other");
  ASSERT_TRUE(run.waitUntil([&] { return run.ended(); }, std::chrono::seconds(5)));
  EXPECT_EQ(run.error(), "Default audio output changed; reconnect audio");
}

TEST_F(PulseCaptureTest, FailuresCarryTheStepAndThePulseAudioError) {
  struct Case {
    const char* name;
    std::function<void(PulseFixture&)> prepare;
    std::string error;
  };
  const Case cases[] = {
      {"no server", [](PulseFixture&) { ::setenv("PULSE_SERVER", "unix:/nonexistent/native", 1); },
       "Create audio enumerator failed (Connection refused)"},
      {"no output at all",
       [](PulseFixture& s) {
         // Removing the null sink leaves the server with no default sink, so setup fails at the
         // default-output step rather than at connection.
         s.pactl({"unload-module", "module-null-sink"});
       },
       "Get default audio output failed (No such entity)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PulseFixture server;
    // prepare runs before CaptureRun is built, so its change is already in place when capture
    // opens.
    c.prepare(server);
    CaptureRun run;
    ASSERT_TRUE(run.waitUntil([&] { return run.ended(); }, std::chrono::seconds(5)));
    EXPECT_EQ(run.error(), c.error);
  }
}

}  // namespace
}  // namespace lumaro::remote::platform::audio
