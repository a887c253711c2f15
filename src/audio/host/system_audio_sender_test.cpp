/*
 * Tests sendSystemAudio with a recording connection and capture functions written inline.
 * RecordingConnection stores every frame it is sent. It can fail sends from a chosen count on, and
 * once shut down it fails every send. Frames and counts are read under its mutex because the
 * sender writes them from its own thread.
 */
#include "audio/host/system_audio_sender.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "audio/audio_configuration.h"
#include "testing/error_of.h"
#include "testing/log_line_collector.h"

namespace lumaro::remote::platform::audio {
namespace {

using testing::errorOf;

// Collects what the sender writes; fails sends from a given one on, and blocks
// sends while shut down as a dead connection does not.
class RecordingConnection {
 public:
  // Sends fail once this many frames are recorded. With 1, the AudioConfiguration goes through and
  // the first AudioFrame fails; with -1, sends never fail.
  int failFromSend = -1;

  AudioFrameSink sink() {
    // Both lambdas capture this, so the connection must outlive the sink.
    return {[this](const wire::Frame& f) { send(f); }, [this] { shutdown(); }};
  }
  std::vector<wire::Frame> frames() {
    std::lock_guard lock(mutex_);
    return frames_;
  }
  bool waitForFrames(std::size_t count) {
    std::unique_lock lock(mutex_);
    // Returns false after 5 s without enough frames.
    return wake_.wait_for(lock, std::chrono::seconds(5), [&] { return frames_.size() >= count; });
  }
  int shutdowns() {
    std::lock_guard lock(mutex_);
    return shutdowns_;
  }

 private:
  void send(const wire::Frame& frame) {
    std::lock_guard lock(mutex_);
    if (shutdowns_ > 0) throw std::runtime_error("Audio channel failed");
    if (failFromSend >= 0 && static_cast<int>(frames_.size()) >= failFromSend) {
      throw std::runtime_error("Audio send failed");
    }
    frames_.push_back(frame);
    wake_.notify_all();
  }
  void shutdown() {
    std::lock_guard lock(mutex_);
    ++shutdowns_;
  }

  std::mutex mutex_;
  std::condition_variable wake_;
  std::vector<wire::Frame> frames_;
  int shutdowns_ = 0;
};

// pts is sequence × 10 ms and every byte is 3. packet(0) is the packet the failure test expects to
// be rejected.
wire::AudioFramePacket packet(std::uint64_t sequence, std::uint32_t frames = 480) {
  return {sequence, sequence * 10'000'000,
          48000,    frames,
          2,        std::vector<std::uint8_t>(std::size_t{frames} * 4, 3)};
}

TEST(SystemAudioSenderTest, SendsTheConfigurationFirstThenEveryCapturedPacket) {
  testing::LogLineCollector log;
  RecordingConnection connection;
  AudioFrameSink sink = connection.sink();
  const std::string error = errorOf([&] {
    sendSystemAudio(sink, std::stop_token{}, *log.logger,
                    [&](std::stop_token, const AudioPacketCallback& onPacket) {
                      for (std::uint64_t s = 1; s <= 3; ++s) onPacket(packet(s));
                      // Capture ends once its packets went out; the run ends with it.
                      connection.waitForFrames(4);
                    });
  });
  EXPECT_EQ(error, "(no error)");
  const std::vector<wire::Frame> frames = connection.frames();
  // Four frames: the configuration, then one AudioFrame per captured packet, in order.
  ASSERT_EQ(frames.size(), 4u);
  EXPECT_EQ(frames[0], audioConfigurationMessage());
  for (std::uint64_t s = 1; s <= 3; ++s) {
    EXPECT_EQ(frames[s].type, 38);
    EXPECT_EQ(frames[s].reserved, 0);
    EXPECT_EQ(frames[s].payload, wire::buildAudioFrame(packet(s)));
  }
  log.logger->stop();
  EXPECT_EQ(log.linesContaining("System audio capture started: WASAPI loopback, PCM-S16LE 48000 "
                                "stereo, maximum queued=250ms")
                .size(),
            1u);
}

TEST(SystemAudioSenderTest, FailuresEndTheRunWithTheRightText) {
  struct Case {
    const char* name;
    int failFromSend;
    AudioCaptureFunction capture;
    std::string error;
  };
  const auto waitForStop = [](std::stop_token stop) {
    while (!stop.stop_requested()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  };
  const Case cases[] = {
      {"capture fails", -1,
       [](std::stop_token, const AudioPacketCallback&) {
         // Thrown on the capture thread. The sender shuts the channel down and rethrows this text.
         throw std::runtime_error("Default audio output changed; reconnect audio");
       },
       "Default audio output changed; reconnect audio"},
      {"a captured packet breaks the AudioFrame rules", -1,
       [](std::stop_token, const AudioPacketCallback& onPacket) { onPacket(packet(0)); },
       "invalid audio frame metadata"},
      {"a send fails: capture is stopped", 1,
       [&](std::stop_token stop, const AudioPacketCallback& onPacket) {
         // The AudioConfiguration was frame 0, so this frame's send fails when failFromSend is 1.
         onPacket(packet(1));
         // Returns only when the sender, after the failed send, requests stop on the capture
         // token; without that request the run would not end.
         waitForStop(stop);
       },
       "Audio send failed"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testing::LogLineCollector log;
    RecordingConnection connection;
    connection.failFromSend = c.failFromSend;
    AudioFrameSink sink = connection.sink();
    EXPECT_EQ(errorOf([&] { sendSystemAudio(sink, std::stop_token{}, *log.logger, c.capture); }),
              c.error);
    // Every failure path shuts the channel down at least once.
    EXPECT_GE(connection.shutdowns(), 1);
  }
}

TEST(SystemAudioSenderTest, SessionStopEndsCaptureAndTheRunWithoutError) {
  testing::LogLineCollector log;
  RecordingConnection connection;
  AudioFrameSink sink = connection.sink();
  std::stop_source session;
  bool captureSawStop = false;
  const std::string error = errorOf([&] {
    sendSystemAudio(sink, session.get_token(), *log.logger,
                    [&](std::stop_token stop, const AudioPacketCallback&) {
                      // The stop callback runs inside request_stop and stops the capture token at
                      // once, so the next line already sees the stop.
                      session.request_stop();
                      captureSawStop = stop.stop_requested();
                    });
  });
  EXPECT_EQ(error, "(no error)");
  EXPECT_TRUE(captureSawStop);
  // The session stop also shuts the channel down.
  EXPECT_GE(connection.shutdowns(), 1);
}

}  // namespace
}  // namespace lumaro::remote::platform::audio
