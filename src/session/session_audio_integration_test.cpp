// The session audio worker on both sides of a real audio connection (TLS over the IPv6
// loopback), with the configuration's capture and playback hooks in place of the audio
// servers.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "session/session_audio.h"
#include "testing/log_line_collector.h"
#include "testing/tls_control_pair.h"
#include "wire/json_reader.h"

namespace lumaro::remote {
namespace {

using namespace std::chrono_literals;
using platform::audio::AudioChannel;
using platform::audio::AudioOffer;
using platform::audio::AudioPacketCallback;
using testing::consentedSession;

// A session that is never started: the worker only needs its status and role.
class StatusOnlySession final : public Session {
 public:
  using Session::Session;

 private:
  void run(std::stop_token) override {}
};

// Builds one packet whose fields come from the sequence: the second is sequence × 10'000'000
// (30'000'000 for sequence 3), and the payload is 480 × 4 = 1920 bytes, each equal to the sequence
// cast to a byte.
wire::AudioFramePacket packet(std::uint64_t sequence) {
  return {sequence, sequence * 10'000'000,
          48000,    480,
          2,        std::vector<std::uint8_t>(480 * 4, static_cast<std::uint8_t>(sequence))};
}

// What the Viewer's playback hook was given.
class PlayedPackets {
 public:
  // Called on the Viewer's worker thread through the playback hook; it notifies under the lock so
  // a waiting waitFor sees each append.
  void add(const wire::AudioFramePacket& p) {
    std::lock_guard lock(mutex_);
    sequences_.push_back(p.sequence);
    wake_.notify_all();
  }
  // Waits up to 10 s for at least count sequences and returns a copy of everything seen so far,
  // which can be shorter after a timeout, so callers check the size before indexing.
  std::vector<std::uint64_t> waitFor(std::size_t count) {
    std::unique_lock lock(mutex_);
    wake_.wait_for(lock, 10s, [&] { return sequences_.size() >= count; });
    return sequences_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable wake_;
  std::vector<std::uint64_t> sequences_;
};

class SessionAudioTest : public ::testing::Test {
 protected:
  // Both channels run over the TLS control pair, the Host's with true; each configuration's logger
  // is one of the collectors, so the tests can count log lines.
  SessionAudioTest()
      : hostChannel(*control.host, true, control.hostIdentity()),
        viewerChannel(*control.viewer, false, control.viewerIdentity()) {
    hostConfig.logger = hostLog.logger;
    viewerConfig.logger = viewerLog.logger;
  }

  // Wraps the Host channel's offer members in braces to make a JSON object and reads it back, as a
  // Viewer reads them from the hello.
  AudioOffer offer() const {
    return platform::audio::readAudioOffer(
        wire::parseJson("{" + hostChannel.writeAudioOffer() + "}"));
  }

  std::jthread worker(Session& session, const ServiceConfig& config, AudioChannel& channel,
                      wire::ProtocolRole role, AudioOffer used) {
    // used is captured by value and the lambda is mutable because runSessionAudio takes the offer
    // by non-const reference and wipes its token; session, config and channel are captured by
    // reference and must outlive the thread.
    return std::jthread([&session, &config, &channel, role, used]() mutable {
      runSessionAudio(session, config, channel, consentedSession(role), used, session.stopToken());
    });
  }

  testing::TlsControlPair control;
  AudioChannel hostChannel;
  AudioChannel viewerChannel;
  testing::LogLineCollector hostLog;
  testing::LogLineCollector viewerLog;
  ServiceConfig hostConfig;
  ServiceConfig viewerConfig;
  StatusOnlySession host{SessionRole::Host, 1};
  StatusOnlySession viewer{SessionRole::Viewer, 1};
};

TEST_F(SessionAudioTest, HooksCarryTheAudioAndOnlyTheSideThatStoppedStaysQuiet) {
  // Capture goes on as a sound card's does, a packet every 10 ms.
  hostConfig.captureHook = [](std::stop_token stop, const AudioPacketCallback& onPacket) {
    // Runs until the Host sender's stop token is requested; sequences start at 1, so the Viewer's
    // first three can be compared with {1, 2, 3}.
    for (std::uint64_t s = 1; !stop.stop_requested(); ++s) {
      onPacket(packet(s));
      std::this_thread::sleep_for(10ms);
    }
  };
  PlayedPackets played;
  viewerConfig.playbackHook = [&](const wire::AudioFramePacket& p) { played.add(p); };

  // The Host's worker gets an empty offer; only the Viewer's worker uses the Host's offer.
  std::jthread hostWorker = worker(host, hostConfig, hostChannel, wire::ProtocolRole::Host, {});
  std::jthread viewerWorker =
      worker(viewer, viewerConfig, viewerChannel, wire::ProtocolRole::Viewer, offer());
  // More than three may have arrived by now because capture keeps going, so only the first three
  // are checked, and in order.
  const std::vector<std::uint64_t> first = played.waitFor(3);
  ASSERT_GE(first.size(), 3u);
  EXPECT_EQ(std::vector<std::uint64_t>(first.begin(), first.begin() + 3),
            (std::vector<std::uint64_t>{1, 2, 3}));
  // Playback has begun, so both workers are past authentication and have already written their
  // running status.
  EXPECT_TRUE(host.statusCopy().audioActive);
  EXPECT_EQ(host.statusCopy().audioStatus, "Sharing system audio");
  EXPECT_TRUE(viewer.statusCopy().audioActive);
  EXPECT_EQ(viewer.statusCopy().audioStatus, "Remote audio enabled");
  const char* authenticated =
      "Audio TLS authenticated: same Control peer/key/interface and single-use token";
  EXPECT_EQ(hostLog.linesContaining(authenticated).size(), 1u);
  EXPECT_EQ(viewerLog.linesContaining(authenticated).size(), 1u);

  // The Viewer's session ends: its worker returns without a word; the Host's next send
  // finds the connection gone, which ends its audio (its session goes on).
  viewer.requestStop();
  // The Viewer's stop fires its stop callback, which shuts its channel; since a stop was
  // requested, nothing is logged and the running text stays, and only audioActive turns false.
  viewerWorker.join();
  EXPECT_FALSE(viewer.statusCopy().audioActive);
  EXPECT_EQ(viewer.statusCopy().audioStatus, "Remote audio enabled");
  EXPECT_TRUE(viewerLog.linesContaining("Audio stopped").empty());
  hostWorker.join();
  const ServiceStatus hostStatus = host.statusCopy();
  EXPECT_FALSE(hostStatus.audioActive);
  // rfind from position 0 tests for the prefix, since the text after it depends on how the
  // connection broke.
  EXPECT_EQ(hostStatus.audioStatus.rfind("Audio unavailable: ", 0), 0u) << hostStatus.audioStatus;
  EXPECT_EQ(hostLog.linesContaining("Audio stopped; video and HID continue: ").size(), 1u);
  // The audio failure ends the Host's audio only, not its session.
  EXPECT_FALSE(host.stopRequested());
}

TEST_F(SessionAudioTest, AStopWhileTheHostWaitsChangesNeitherStatusNorLog) {
  host.updateStatus([](ServiceStatus& s) { s.audioStatus = "Connecting audio"; });
  std::jthread hostWorker = worker(host, hostConfig, hostChannel, wire::ProtocolRole::Host, {});
  // With no Viewer worker the Host stays in authentication; the stop ends it there, the failure is
  // suppressed, and the status written before is left as it was.
  std::this_thread::sleep_for(100ms);  // waiting for the Viewer's connection
  host.requestStop();
  hostWorker.join();
  EXPECT_EQ(host.statusCopy().audioStatus, "Connecting audio");
  EXPECT_FALSE(host.statusCopy().audioActive);
  EXPECT_TRUE(hostLog.linesContaining("Audio").empty());
}

}  // namespace
}  // namespace lumaro::remote
