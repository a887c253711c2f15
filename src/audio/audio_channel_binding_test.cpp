/*
 * Unit tests for the audio binding rules, built on real ProtocolState sessions rather than
 * hand-made snapshots. session() begins a session with view-and-control capability and then
 * applies a chain of steps, each expected to succeed, so a case whose setup is wrong fails loudly
 * instead of passing for the wrong reason. Each test is table-driven and compares the text errorOf
 * returns, or "(no error)", with the expected message.
 */
#include "audio/audio_channel_binding.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "testing/error_of.h"
#include "wire/control_messages.h"

namespace lumaro::remote::platform::audio {
namespace {

using testing::errorOf;
using wire::ProtocolRole;
using wire::ProtocolState;

ProtocolState session(ProtocolRole role,
                      const std::function<bool(ProtocolState&, std::string&)>& steps) {
  ProtocolState s;
  std::string error;
  EXPECT_TRUE(s.begin(role, "peer-device", wire::kCapabilityViewAndControl, error)) << error;
  EXPECT_TRUE(steps(s, error)) << error;
  return s;
}

// The shortest chain that satisfies checkAudioSession: secure the transport, pair, confirm, then
// grant consent with mask 1, which sets the view bit.
bool pairedAndConsented(ProtocolState& s, std::string& e) {
  return s.secureTransport(e) && s.beginPairing(e) && s.confirmPairing(e) && s.grantConsent(1, e);
}

TEST(AudioChannelBindingTest, AudioNeedsAPairedConsentedSessionInTheChannelsRole) {
  const std::string refused = "Audio requires paired Control and view consent";
  struct Case {
    const char* name;
    ProtocolState snapshot;
    bool isHost;
    std::string error;
  };
  const Case cases[] = {
      {"Host channel, Host session", session(ProtocolRole::Host, pairedAndConsented), true,
       "(no error)"},
      {"Viewer channel, Viewer session", session(ProtocolRole::Viewer, pairedAndConsented), false,
       "(no error)"},
      {"Viewer channel, Host session", session(ProtocolRole::Host, pairedAndConsented), false,
       refused},
      {"trusted without pairing",
       session(ProtocolRole::Host,
               [](ProtocolState& s, std::string& e) {
                 // Consent without pairing leaves paired() false, so the check refuses even with
                 // the view bit granted.
                 return s.secureTransport(e) && s.consent(e) && s.grantConsent(1, e);
               }),
       true, refused},
      {"authorized but not consented",
       session(ProtocolRole::Host,
               [](ProtocolState& s, std::string& e) {
                 // Paired but never granted consent: the state is not Consented and the view bit
                 // is clear.
                 return s.secureTransport(e) && s.beginPairing(e) && s.confirmPairing(e);
               }),
       true, refused},
      {"already streaming",
       session(ProtocolRole::Host,
               [](ProtocolState& s, std::string& e) {
                 // Starting the stream moves the state past Consented, so audio cannot be bound to
                 // a session that is already streaming.
                 return pairedAndConsented(s, e) && s.startStream(e);
               }),
       true, refused},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(errorOf([&] { checkAudioSession(c.snapshot, c.isHost); }), c.error);
  }
}

TEST(AudioChannelBindingTest, TokenCheckRejectsAnyDifferenceAndWipesEveryCopy) {
  std::array<std::uint8_t, 32> token{};
  // Token bytes run from 0x40 to 0x5F and are all distinct, so a shifted or misplaced copy would
  // not match.
  for (std::size_t i = 0; i < token.size(); ++i) token[i] = static_cast<std::uint8_t>(0x40 + i);
  const auto message = audioTokenMessage(token);
  EXPECT_EQ(std::string(message.begin(), message.begin() + 8), "LMAUDIO1");
  EXPECT_TRUE(std::equal(token.begin(), token.end(), message.begin() + 8));

  struct Case {
    const char* name;
    std::size_t flipByte;  // 40 = none
    std::string error;
  };
  const Case cases[] = {
      {"exact message", 40, "(no error)"},
      {"prefix differs", 0, "Audio token rejected"},
      {"first token byte differs", 8, "Audio token rejected"},
      {"last token byte differs", 39, "Audio token rejected"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::array<std::uint8_t, 32> hostToken = token;
    std::array<std::uint8_t, 40> received = message;
    // Flipping the low bit of byte 0 hits the prefix, byte 8 the first token byte, and byte 39 the
    // last; 40 is past the end, so that case leaves the message unchanged.
    if (c.flipByte < received.size()) received[c.flipByte] ^= 0x01;
    EXPECT_EQ(errorOf([&] { checkAudioTokenMessage(received, hostToken); }), c.error);
    // Both the Host's token and the received bytes must be zeroed on success and on rejection
    // alike.
    EXPECT_EQ(hostToken, (std::array<std::uint8_t, 32>{}));
    EXPECT_EQ(received, (std::array<std::uint8_t, 40>{}));
  }
}

TEST(AudioChannelBindingTest, AcknowledgementKeysAndMessageTypes) {
  const auto ack = audioAcknowledgement();
  EXPECT_EQ(std::string(ack.begin(), ack.end()), "TAEOQ3!!");
  EXPECT_EQ(errorOf([&] { checkAudioAcknowledgement(ack); }), "(no error)");
  auto wrong = ack;
  // Changing only the last byte must still be caught.
  wrong[7] = '?';
  EXPECT_EQ(errorOf([&] { checkAudioAcknowledgement(wrong); }), "Audio acknowledgement rejected");

  std::array<std::uint8_t, 32> a{};
  a.fill(7);
  auto b = a;
  EXPECT_TRUE(sameAudioPeerKey(a, b));
  // A difference at the last byte and then at the first byte both give false, so neither end is
  // skipped.
  b[31] = 8;
  EXPECT_FALSE(sameAudioPeerKey(a, b));
  b = a;
  b[0] = 0;
  EXPECT_FALSE(sameAudioPeerKey(a, b));

  struct Case {
    std::uint8_t type;
    const char* received;
    const char* sent;
  };
  const Case cases[] = {
      {37, "(no error)", "(no error)"},
      {38, "(no error)", "(no error)"},
      {34, "Non-audio message on audio TLS", "Invalid audio channel message"},
      {0, "Non-audio message on audio TLS", "Invalid audio channel message"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.type));
    EXPECT_EQ(errorOf([&] { checkReceivedAudioMessage(c.type); }), c.received);
    EXPECT_EQ(errorOf([&] { checkSentAudioMessage(c.type); }), c.sent);
  }
}

}  // namespace
}  // namespace lumaro::remote::platform::audio
