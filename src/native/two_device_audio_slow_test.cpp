// The audio connection's 10 s limit between two devices for real (see
// two_device_audio_integration_test.cpp for the test bed).
#include <gtest/gtest.h>

#include <string>

#include "testing/two_device_audio_fixture.h"

namespace lumaro::remote {
namespace {

using testing::NetnsTestBed;
using testing::TwoDevicesWithAudio;

TEST_F(TwoDevicesWithAudio, NoAudioConnectionWithinTenSecondsEndsTheAudioOnly) {
  viewer_->command(LMR_COMMAND_SET_REMOTE_AUDIO, 1);
  connectViewer();
  const auto [hostQuestion, viewerQuestion] = waitForBothQuestions();
  // The Viewer's device sends its packets for the audio port to a link address nobody
  // has, as if they were lost: the connection never arrives, and no answer comes back.
  const std::string port = std::to_string(audioListenerPort());
  const std::string link = NetnsTestBed::linkName(NetnsTestBed::Device::B, 0);
  const auto inViewer = [&](const std::string& command) {
    bed_->shell(NetnsTestBed::Device::B, command);
  };
  inViewer("ip -6 neigh add fe80::dead lladdr 02:00:00:00:de:ad dev " + link + " nud permanent");
  inViewer("ip -6 route add " + NetnsTestBed::linkLocalAddress(NetnsTestBed::Device::A, 0) +
           "/128 via fe80::dead dev " + link + " table 100");
  inViewer("ip -6 rule add pref 5 ipproto tcp dport " + port + " table 100");
  host_->command(LMR_COMMAND_ANSWER_PAIRING, 1, hostQuestion.first);
  viewer_->command(LMR_COMMAND_ANSWER_PAIRING, 1, viewerQuestion.first);
  expectStreaming();
  expectAudioStatus(*host_, "Connecting audio", false);
  expectAudioStatus(*host_, "Audio unavailable: Connection timeout", false);
  expectAudioStatus(*viewer_, "Audio unavailable: Connection timeout", false);
  expectVideoGoesOn();
}

}  // namespace
}  // namespace lumaro::remote
