/*
 * Tests the audio offer members and the audio configuration message: each round trip, and each
 * refusal with its exact text. The written members are compared with a literal document and then
 * read back through wire::parseJson. The reading and configuration checks are table-driven, with
 * one malformed document per case, and results are compared through errorOf.
 */
#include "audio/audio_offer.h"

#include <gtest/gtest.h>

#include <string>

#include "audio/audio_configuration.h"
#include "net/base64.h"
#include "testing/error_of.h"
#include "wire/json_reader.h"

namespace lumaro::remote::platform::audio {
namespace {

using testing::errorOf;

AudioOffer sampleOffer() {
  AudioOffer offer;
  offer.port = 50123;
  for (std::size_t i = 0; i < offer.token.size(); ++i)
    offer.token[i] = static_cast<std::uint8_t>(i * 7 + 1);
  return offer;
}

std::string tokenOfSize(std::size_t bytes) {
  // Every byte is 0xab; only the length matters to the size cases.
  return base64Encode(std::vector<std::uint8_t>(bytes, 0xab));
}

TEST(AudioOfferTest, WrittenMembersReadBackInAServerHello) {
  const AudioOffer offer = sampleOffer();
  const std::string members = writeAudioOfferMembers(offer);
  EXPECT_EQ(members,
            R"("audioEnabled":true,"audioTransport":"tcp-tls-pcm-s16le-v1","audioPort":50123,)"
            R"("audioToken":")" +
                base64Encode(offer.token) + "\"");
  // The members come without braces, so wrapping them in {} gives the reader a complete object.
  const AudioOffer read = readAudioOffer(wire::parseJson("{" + members + "}"));
  EXPECT_EQ(read.port, offer.port);
  EXPECT_EQ(read.token, offer.token);
  EXPECT_EQ(audioDisabledMember(), R"("audioEnabled":false)");

  AudioOffer noPort = offer;
  noPort.port = 0;
  // Port 0 is refused on writing as well as on reading.
  EXPECT_EQ(errorOf([&] { writeAudioOfferMembers(noPort); }), "Invalid audio port");
}

TEST(AudioOfferTest, ReadingRefusesBadMembersWithTheirTexts) {
  const std::string good = tokenOfSize(32);
  struct Case {
    const char* name;
    std::string document;
    std::string error;
  };
  const std::string transport = R"("audioTransport":"tcp-tls-pcm-s16le-v1")";
  // A missing member or a value of the wrong JSON kind surfaces as the reader's schema error,
  // while a value of the right kind but wrong content gets the audio-specific text. Port 65536
  // fails the reader's 65535 bound before the zero check is reached.
  const Case cases[] = {
      {"other transport", R"({"audioTransport":"udp","audioPort":1,"audioToken":")" + good + "\"}",
       "Unsupported audio transport"},
      {"transport missing", R"({"audioPort":1,"audioToken":")" + good + "\"}",
       "Invalid JSON value/schema"},
      {"port 0", "{" + transport + R"(,"audioPort":0,"audioToken":")" + good + "\"}",
       "Invalid audio port"},
      {"port above 65535", "{" + transport + R"(,"audioPort":65536,"audioToken":")" + good + "\"}",
       "Invalid JSON value/schema"},
      {"port as text", "{" + transport + R"(,"audioPort":"1","audioToken":")" + good + "\"}",
       "Invalid JSON value/schema"},
      {"token of 31 bytes",
       "{" + transport + R"(,"audioPort":1,"audioToken":")" + tokenOfSize(31) + "\"}",
       "Invalid audio token"},
      {"token of 33 bytes",
       "{" + transport + R"(,"audioPort":1,"audioToken":")" + tokenOfSize(33) + "\"}",
       "Invalid audio token"},
      {"token not strict Base64",
       "{" + transport + R"(,"audioPort":1,"audioToken":" )" + good + "\"}", "Invalid audio token"},
      {"token missing", "{" + transport + R"(,"audioPort":1})", "Invalid JSON value/schema"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(errorOf([&] { readAudioOffer(wire::parseJson(c.document)); }), c.error);
  }
}

TEST(AudioConfigurationTest, OnlyTheOneFormatPasses) {
  const wire::Frame message = audioConfigurationMessage();
  EXPECT_EQ(message.type, 37);
  EXPECT_EQ(message.reserved, 0);
  EXPECT_EQ(std::string(message.payload.begin(), message.payload.end()),
            R"({"codec":"pcm-s16le","sampleRate":48000,"channels":2})");
  // 53 bytes, the length of the literal JSON text with no spaces.
  EXPECT_EQ(message.payload.size(), 53u);
  EXPECT_EQ(errorOf([&] { checkAudioConfiguration(message.payload); }), "(no error)");

  struct Case {
    const char* document;
    const char* error;
  };
  // Each case changes one thing from the supported document, or truncates it.
  const Case cases[] = {
      {R"({"codec":"pcm-s16le","sampleRate":44100,"channels":2})",
       "Unsupported audio configuration"},
      {R"({"codec":"opus","sampleRate":48000,"channels":2})", "Unsupported audio configuration"},
      {R"({"codec":"pcm-s16le","sampleRate":48000,"channels":1})",
       "Unsupported audio configuration"},
      {R"({"codec":"pcm-s16le","sampleRate":48000})", "Invalid JSON value/schema"},
      {R"({"codec":"pcm-s16le","sampleRate":"48000","channels":2})", "Invalid JSON value/schema"},
      // The first mismatch decides: an unsupported codec before a missing member.
      {R"({"codec":"opus"})", "Unsupported audio configuration"},
      {R"({"codec":"pcm-s16le",)", "Invalid JSON value/schema"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.document);
    // The text is copied into a byte vector because checkAudioConfiguration takes a byte span.
    const std::string text = c.document;
    const std::vector<std::uint8_t> payload(text.begin(), text.end());
    EXPECT_EQ(errorOf([&] { checkAudioConfiguration(payload); }), c.error);
  }
}

}  // namespace
}  // namespace lumaro::remote::platform::audio
