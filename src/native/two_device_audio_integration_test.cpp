// System audio between two devices for real: each device an agent process in its own
// network namespace with its own PulseAudio server; the Host's sink monitor is what it
// shares, the Viewer's sink monitor records what it plays. Every audio failure must end
// the audio only, while the desktop stream goes on.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "testing/temp_directory.h"
#include "testing/two_device_audio_fixture.h"

namespace lumaro::remote {
namespace {

using testing::Device;
using testing::NetnsTestBed;
using testing::TwoDevicesWithAudio;
using namespace std::chrono_literals;

TEST_F(TwoDevicesWithAudio, HostAudioIsHeardOnTheViewerAndEveryAudioFailureLeavesVideoRunning) {
  // Without the setting the Viewer asks for no audio and the Host offers none.
  connectViewer();
  const auto [hostQuestion, viewerQuestion] = waitForBothQuestions();
  host_->command(LMR_COMMAND_ANSWER_PAIRING, 1, hostQuestion.first);
  viewer_->command(LMR_COMMAND_ANSWER_PAIRING, 1, viewerQuestion.first);
  expectStreaming();
  expectAudioStatus(*viewer_, "Audio off", false);
  expectAudioStatus(*host_, "Audio off", false);
  viewer_->command(LMR_COMMAND_DISCONNECT, 0);
  expectBothIdle();

  // Command 5 turns it on for the next session.
  viewer_->command(LMR_COMMAND_SET_REMOTE_AUDIO, 1);
  EXPECT_TRUE(viewer_->snapshot().member("includeAudio").asBool());
  streamPaired();
  expectAudioStatus(*host_, "Sharing system audio", true);
  expectAudioStatus(*viewer_, "Remote audio enabled", true);

  {
    SCOPED_TRACE("a tone on the Host's output plays on the Viewer's output");
    const auto recording = viewerAudio_->record();
    hostAudio_->play(testing::stereoTone(440, 0.5, 800ms));
    std::this_thread::sleep_for(500ms);  // through both devices' buffers
    const std::vector<std::int16_t> recorded = recording->stop();
    const auto pcm = testing::audiblePart(recorded);
    EXPECT_GE(pcm.size(), 48u * 2 * 500);
    EXPECT_GT(testing::toneShare(pcm, 440), 0.5);
    EXPECT_LT(testing::toneShare(pcm, 1000), 0.01);
    EXPECT_GT(testing::peakLevel(pcm), 12000);
  }
  {
    SCOPED_TRACE("silence on the Host stays silence on the Viewer");
    std::this_thread::sleep_for(300ms);  // the tone's last buffers
    const auto recording = viewerAudio_->record();
    std::this_thread::sleep_for(600ms);
    const std::vector<std::int16_t> recorded = recording->stop();
    EXPECT_GE(recorded.size(), 48u * 2 * 400);
    EXPECT_EQ(testing::peakLevel(recorded), 0);
  }
  {
    SCOPED_TRACE("the token and its listener served once: a second connection is refused");
    const int port = audioListenerPort();
    EXPECT_THROW(foreignAudioConnection("fe80::b0", port, {root_ / "b" / "LumaroRemote", "v1"}),
                 std::runtime_error);
  }
  {
    SCOPED_TRACE("the Host's default output changes");
    hostAudio_->addSinkAsDefault("hostsecond");
    expectAudioStatus(*host_, "Audio unavailable: Default audio output changed; reconnect audio",
                      false);
    expectAudioStatus(*viewer_, "Audio unavailable: ", false, true);
    expectVideoGoesOn();
  }
  viewer_->command(LMR_COMMAND_DISCONNECT, 0);
  expectBothIdle();

  {
    SCOPED_TRACE("the Viewer's default output changes");
    streamPaired();
    expectAudioStatus(*viewer_, "Remote audio enabled", true);
    viewerAudio_->addSinkAsDefault("viewersecond");
    expectAudioStatus(*viewer_, "Audio unavailable: Default audio output changed; reconnect audio",
                      false);
    expectVideoGoesOn();
  }
  viewer_->command(LMR_COMMAND_DISCONNECT, 0);
  expectBothIdle();

  {
    SCOPED_TRACE("a Host without a working audio server");
    hostAudio_.reset();
    streamPaired();
    expectAudioStatus(*host_, "Audio unavailable: Create audio enumerator failed (", false, true);
    expectVideoGoesOn();
  }
}

// Each attempt is made while the Host waits for the pairing answer of a new Viewer: the
// foreign connection is then first in the Host's listen queue, before the Viewer's own.
TEST_F(TwoDevicesWithAudio, ForeignAudioConnectionsAreRefusedAndOnlyTheAudioEnds) {
  bed_->shell(NetnsTestBed::Device::B,
              "ip addr add fe80::b9/64 dev " + NetnsTestBed::linkName(NetnsTestBed::Device::B, 0) +
                  " nodad preferred_lft 0");  // deprecated: never the Viewer's own source
  testing::TempDirectory stranger;
  struct Case {
    const char* name;
    const char* source;
    bool strangersKey;
    const char* hostText;  // "" when the foreign connection is closed and audio runs
  };
  const Case cases[] = {
      {"the Viewer's key without the token", "fe80::b0", false, "Audio token rejected"},
      {"another device's key", "fe80::b0", true, "Audio TLS key differs from paired Control"},
      // Another address is closed before TLS; the listener waits on for the Viewer's own.
      {"another address of the Viewer", "fe80::b9", false, ""},
  };
  int round = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A Viewer never seen before, so the Host stops at the pairing question.
    const std::filesystem::path home = root_ / ("b" + std::to_string(++round));
    viewer_ = std::make_unique<Device>(*bed_, NetnsTestBed::Device::B, viewerDisplay_->display(),
                                       home, deviceEnvironment(NetnsTestBed::Device::B));
    viewer_->command(LMR_COMMAND_SET_REMOTE_AUDIO, 1);
    connectViewer();
    const auto [hostQuestion, viewerQuestion] = waitForBothQuestions();
    const IdentityLocation key{c.strangersKey ? stranger.path() : home / "LumaroRemote", "v1"};
    auto foreign = foreignAudioConnection(c.source, audioListenerPort(), key);
    host_->command(LMR_COMMAND_ANSWER_PAIRING, 1, hostQuestion.first);
    viewer_->command(LMR_COMMAND_ANSWER_PAIRING, 1, viewerQuestion.first);
    expectStreaming();
    if (*c.hostText == '\0') {
      expectAudioStatus(*host_, "Sharing system audio", true);
      expectAudioStatus(*viewer_, "Remote audio enabled", true);
      EXPECT_NE(foreign.get(), "acknowledged");
    } else {
      expectAudioStatus(*host_, std::string("Audio unavailable: ") + c.hostText, false);
      EXPECT_NE(foreign.get(), "acknowledged");
      // The listener took its one connection: the Viewer's own finds nobody.
      expectAudioStatus(*viewer_, "Audio unavailable: ", false, true);
    }
    expectVideoGoesOn();
    viewer_->command(LMR_COMMAND_DISCONNECT, 0);
    expectBothIdle();
  }
}

}  // namespace
}  // namespace lumaro::remote
