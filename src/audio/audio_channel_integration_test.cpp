// The audio channel over real sockets and TLS on the loopback: a TLS control connection
// between two device identities, then the audio connection beside it.
#include <gtest/gtest.h>

#include <future>
#include <memory>
#include <string>
#include <vector>

#include "audio/audio_channel.h"
#include "audio/audio_configuration.h"
#include "testing/error_of.h"
#include "testing/tcp_sockets.h"
#include "testing/temp_directory.h"
#include "testing/tls_control_pair.h"
#include "wire/json_reader.h"

namespace lumaro::remote::platform::audio {
namespace {

using lumaro::remote::testing::errorOf;
using wire::ProtocolRole;
using wire::ProtocolState;

ProtocolState consented(ProtocolRole role) { return remote::testing::consentedSession(role); }

class AudioChannelTest : public ::testing::Test {
 protected:
  void SetUp() override {
    control = std::make_unique<remote::testing::TlsControlPair>();
    hostChannel = std::make_unique<AudioChannel>(*control->host, true, control->hostIdentity());
  }

  // The offer as the Viewer reads it from the ServerHello.
  AudioOffer offer() const {
    return readAudioOffer(wire::parseJson("{" + hostChannel->writeAudioOffer() + "}"));
  }

  // Authenticates both ends at once; the Host's and the Viewer's error texts.
  std::pair<std::string, std::string> authenticateBoth(AudioChannel& viewer,
                                                       const AudioOffer& used) {
    auto host = std::async(std::launch::async, [&] {
      return errorOf([&] { hostChannel->authenticate(consented(ProtocolRole::Host), {}, {}); });
    });
    const std::string viewerError =
        errorOf([&] { viewer.authenticate(consented(ProtocolRole::Viewer), used, {}); });
    return {host.get(), viewerError};
  }

  std::unique_ptr<remote::testing::TlsControlPair> control;
  std::unique_ptr<AudioChannel> hostChannel;
};

TEST_F(AudioChannelTest, BoundConnectionCarriesAudioMessagesOnceAndEndsOnShutdown) {
  AudioChannel viewer(*control->viewer, false, control->viewerIdentity());
  EXPECT_EQ(errorOf([&] { viewer.receive(); }), "Audio channel not authenticated");
  EXPECT_NE(hostChannel->port(), 0);

  const auto [hostError, viewerError] = authenticateBoth(viewer, offer());
  ASSERT_EQ(hostError, "(no error)");
  ASSERT_EQ(viewerError, "(no error)");
  // The control pair and both ends of the audio connection: 10 ms chunks leave at once.
  EXPECT_EQ(remote::testing::connectedTcpSocketCount(), 4);
  EXPECT_EQ(remote::testing::connectedTcpSocketsWithNagle(), std::vector<int>{});

  hostChannel->sendFrame(audioConfigurationMessage());
  const wire::Frame received = viewer.receive();
  EXPECT_EQ(received.type, 37);
  EXPECT_EQ(received.payload, audioConfigurationMessage().payload);
  const wire::Frame videoFrame{34, 0, {1}};
  EXPECT_EQ(errorOf([&] { hostChannel->sendFrame(videoFrame); }), "Invalid audio channel message");
  // The token is used up, also for a later attempt on the same channel.
  EXPECT_EQ(errorOf([&] { hostChannel->authenticate(consented(ProtocolRole::Host), {}, {}); }),
            "Audio token is single use");

  auto blocked = std::async(std::launch::async, [&] { return errorOf([&] { viewer.receive(); }); });
  viewer.shutdown();
  EXPECT_EQ(blocked.get(), "Audio channel failed");
  EXPECT_NE(errorOf([&] { viewer.sendFrame(audioConfigurationMessage()); }), "(no error)");
}

TEST_F(AudioChannelTest, HostRefusesAWrongTokenAndAnotherDeviceKey) {
  struct Case {
    const char* name;
    bool wrongToken;
    bool otherKey;
    const char* hostError;
  };
  const Case cases[] = {
      {"wrong token", true, false, "Audio token rejected"},
      {"another device's key", false, true, "Audio TLS key differs from paired Control"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();  // a fresh session and listener per case
    remote::testing::TempDirectory other;
    AudioChannel viewer(
        *control->viewer, false,
        c.otherKey ? IdentityLocation{other.path(), "v1"} : control->viewerIdentity());
    AudioOffer used = offer();
    if (c.wrongToken) used.token[31] ^= 1;
    const auto [hostError, viewerError] = authenticateBoth(viewer, used);
    EXPECT_EQ(hostError, c.hostError);
    // The Host closed without acknowledging: the Viewer gets no audio either.
    EXPECT_NE(viewerError, "(no error)");
    EXPECT_EQ(errorOf([&] { hostChannel->receive(); }), "Audio channel not authenticated");
  }
}

TEST_F(AudioChannelTest, WaitingHostEndsOnStopAndViewerFailsWithoutAListener) {
  std::stop_source stop;
  auto waiting = std::async(std::launch::async, [&] {
    return errorOf(
        [&] { hostChannel->authenticate(consented(ProtocolRole::Host), {}, stop.get_token()); });
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  stop.request_stop();
  EXPECT_EQ(waiting.get(), "Connection cancelled");

  // The listener is gone after the first attempt: a Viewer connecting now is refused.
  AudioChannel viewer(*control->viewer, false, control->viewerIdentity());
  AudioOffer used;
  used.port = hostChannel->port();
  EXPECT_EQ(errorOf([&] { viewer.authenticate(consented(ProtocolRole::Viewer), used, {}); }),
            "Socket failed");
}

}  // namespace
}  // namespace lumaro::remote::platform::audio
