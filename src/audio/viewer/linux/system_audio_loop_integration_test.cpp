// The whole audio path without the network: the Host's loopback capture and sender on
// one PulseAudio server, an in-memory connection, the Viewer's receiver and playback
// on a second server whose sink monitor is recorded.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "audio/host/system_audio_sender.h"
#include "audio/viewer/remote_audio_receiver.h"
#include "testing/log_line_collector.h"
#include "testing/pulse_fixture.h"

namespace lumaro::remote::platform::audio {
namespace {

using lumaro::remote::testing::PulseFixture;

// Frames from the sender to the receiver; shutting either end down fails both.
class MemoryConnection {
 public:
  AudioFrameSink hostEnd() {
    return {[this](const wire::Frame& f) { send(f); }, [this] { shutdown(); }};
  }
  AudioFrameStream viewerEnd() {
    return {[this] { return receive(); }, [this] { shutdown(); }};
  }
  bool waitForFrames(std::size_t count, std::chrono::seconds timeout) {
    std::unique_lock lock(mutex_);
    return wake_.wait_for(lock, timeout, [&] { return sent_ >= count; });
  }

 private:
  void send(const wire::Frame& frame) {
    std::lock_guard lock(mutex_);
    if (shut_) throw std::runtime_error("Audio channel failed");
    frames_.push_back(frame);
    ++sent_;
    wake_.notify_all();
  }
  wire::Frame receive() {
    std::unique_lock lock(mutex_);
    wake_.wait(lock, [&] { return shut_ || !frames_.empty(); });
    if (shut_) throw std::runtime_error("Audio channel failed");
    wire::Frame frame = std::move(frames_.front());
    frames_.pop_front();
    return frame;
  }
  void shutdown() {
    std::lock_guard lock(mutex_);
    shut_ = true;
    wake_.notify_all();
  }

  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<wire::Frame> frames_;
  std::size_t sent_ = 0;
  bool shut_ = false;
};

// Runs a body on a thread with a stop source, keeping the error it ended with.
class Worker {
 public:
  explicit Worker(std::function<void(std::stop_token)> body)
      : thread_([this, body = std::move(body)](std::stop_token stop) {
          try {
            body(stop);
          } catch (const std::exception& e) {
            error_ = e.what();
          }
          ended_ = true;
        }) {}
  bool ended() const { return ended_; }
  std::string stop() {
    thread_.request_stop();
    thread_.join();
    return error_;
  }

 private:
  std::string error_;
  std::atomic<bool> ended_{false};
  std::jthread thread_;
};

class SystemAudioLoopTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!PulseFixture::available()) GTEST_SKIP() << "pulseaudio and pactl are not installed";
  }

  // Brings up both sides. Capture and playback connect to "the" server named by
  // $PULSE_SERVER, which each fixture sets while it lives: the Host side starts while
  // only the Host's server exists and has connected before the Viewer's appears.
  void start() {
    host = std::make_unique<PulseFixture>();
    sender = std::make_unique<Worker>([this](std::stop_token stop) {
      AudioFrameSink end = connection.hostEnd();
      sendSystemAudio(end, stop, *log.logger, {});
    });
    ASSERT_TRUE(connection.waitForFrames(2, std::chrono::seconds(10)));  // capture delivers
    viewer = std::make_unique<PulseFixture>();
    recording = viewer->record();
    receiver = std::make_unique<Worker>([this](std::stop_token stop) {
      AudioFrameStream end = connection.viewerEnd();
      receiveRemoteAudio(end, stop, *log.logger, {});
    });
  }
  // Both sides must still be running at the end; stopping one end shuts the shared
  // connection down, which ends the other with a channel error, as a closed
  // connection does.
  std::vector<std::int16_t> finish() {
    EXPECT_FALSE(sender->ended());
    EXPECT_FALSE(receiver->ended());
    receiver->stop();
    sender->stop();
    return recording->stop();
  }

  testing::LogLineCollector log;
  MemoryConnection connection;
  std::unique_ptr<PulseFixture> host;
  std::unique_ptr<PulseFixture> viewer;
  std::unique_ptr<PulseFixture::Recording> recording;
  std::unique_ptr<Worker> sender;
  std::unique_ptr<Worker> receiver;

  void TearDown() override {
    receiver.reset();
    sender.reset();
    recording.reset();
    viewer.reset();
    host.reset();
  }
};

TEST_F(SystemAudioLoopTest, AToneOnTheHostsOutputIsHeardOnTheViewersOutput) {
  start();
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  host->play(testing::stereoTone(440, 0.5, std::chrono::milliseconds(800)));
  std::this_thread::sleep_for(std::chrono::milliseconds(400));  // through both buffers
  const std::vector<std::int16_t> recorded = finish();
  const auto pcm = testing::audiblePart(recorded);
  EXPECT_GE(pcm.size(), 48u * 2 * 500);
  EXPECT_GT(testing::toneShare(pcm, 440), 0.5);
  EXPECT_LT(testing::toneShare(pcm, 1000), 0.01);
  EXPECT_GT(testing::peakLevel(pcm), 12000);
}

TEST_F(SystemAudioLoopTest, SilenceStaysSilence) {
  start();
  std::this_thread::sleep_for(std::chrono::milliseconds(600));
  const std::vector<std::int16_t> recorded = finish();
  EXPECT_GE(recorded.size(), 48u * 2 * 400);
  EXPECT_EQ(testing::peakLevel(recorded), 0);
  EXPECT_EQ(log.linesContaining("First audio PCM received").size(), 1u);
}

}  // namespace
}  // namespace lumaro::remote::platform::audio
