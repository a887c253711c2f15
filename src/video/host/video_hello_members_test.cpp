/*
 * Checks the hello video members end to end. The tests cover the Viewer request's exact compact
 * text and its dimension checks, and the Host's parse of that request with each error message.
 * They also cover the offer's round trip through the Viewer's reader and the Viewer's refusal of
 * bad offers. errorOf returns the message a callable raises, so each case compares the text.
 */
#include "video/host/video_hello_members.h"

#include <gtest/gtest.h>

#include <string>

#include "testing/error_of.h"
#include "wire/json_reader.h"

namespace lumaro::remote {
namespace {

using testing::errorOf;

// An open hello object with no closing brace, as the writers expect; the reader tests append
// members and then "}".
constexpr const char* kIdentity = R"({"deviceId":"d","name":"n","capabilities":1)";

TEST(VideoHelloMembersTest, ViewerRequestIsWrittenCompactlyInOrder) {
  // The display is {pointWidth, pointHeight, pixelWidth, pixelHeight}, in the same order as the
  // expected text.
  EXPECT_EQ(writeViewerVideoRequest(kIdentity, {1280, 720, 2560, 1440}, NetworkKind::Wired, true),
            R"({"deviceId":"d","name":"n","capabilities":1,"videoCodecs":["h264"],)"
            R"("audioRequested":true,"networkType":"wired","display":{"pointWidth":1280,)"
            R"("pointHeight":720,"pixelWidth":2560,"pixelHeight":1440}})");
  // 2x2 is the smallest display accepted, and Unknown must be written as "wireless".
  const std::string unknown =
      writeViewerVideoRequest(kIdentity, {2, 2, 2, 2}, NetworkKind::Unknown, false);
  EXPECT_NE(unknown.find(R"("audioRequested":false,"networkType":"wireless")"), std::string::npos);
  // A point width of 1 fails through valid(); a pixel width of 1 and a pixel height of 16385 fail
  // the range check.
  for (const DisplayResolution& bad :
       {DisplayResolution{1, 720, 1280, 720}, DisplayResolution{1280, 720, 1, 720},
        DisplayResolution{1280, 720, 1280, 16385}}) {
    EXPECT_EQ(errorOf([&] { writeViewerVideoRequest(kIdentity, bad, NetworkKind::Wired, false); }),
              "Invalid Viewer display dimensions");
  }
}

TEST(VideoHelloMembersTest, HostReadsViewerRequest) {
  struct Case {
    const char* name;
    const char* members;
    const char* error;
    DisplayResolution display{};
    NetworkKind network = NetworkKind::Unknown;
  };
  // A missing list still yields h264 true. The 33-character codec name and the width 16385 fail in
  // the JSON reader's own limits, which raise the generic schema error before the display is
  // validated.
  const Case cases[] = {
      {"nothing given", "", nullptr, {}, NetworkKind::Unknown},
      {"round trip",
       R"(,"videoCodecs":["vp9","h264"],"networkType":"wired","display":)"
       R"({"pointWidth":1280,"pointHeight":720,"pixelWidth":2560,"pixelHeight":1440})",
       nullptr,
       {1280, 720, 2560, 1440},
       NetworkKind::Wired},
      {"other network text", R"(,"networkType":"ethernet")", nullptr, {}, NetworkKind::Wireless},
      {"no h264",
       R"(,"videoCodecs":["vp9"])",
       "Viewer does not support H.264",
       {},
       NetworkKind::Unknown},
      {"empty list",
       R"(,"videoCodecs":[])",
       "Viewer does not support H.264",
       {},
       NetworkKind::Unknown},
      {"not a list", R"(,"videoCodecs":"h264")", "Invalid codec list", {}, NetworkKind::Unknown},
      {"codec name too long",
       R"(,"videoCodecs":["h264h264h264h264h264h264h264h264x"])",
       "Invalid JSON value/schema",
       {},
       NetworkKind::Unknown},
      {"point width 1",
       R"(,"display":{"pointWidth":1,"pointHeight":720,"pixelWidth":2,"pixelHeight":2})",
       "Invalid Viewer display",
       {},
       NetworkKind::Unknown},
      {"over 16384",
       R"(,"display":{"pointWidth":16385,"pointHeight":720,"pixelWidth":2,"pixelHeight":2})",
       "Invalid JSON value/schema",
       {},
       NetworkKind::Unknown},
      {"display member missing",
       R"(,"display":{"pointWidth":100,"pointHeight":720})",
       "Invalid JSON value/schema",
       {},
       NetworkKind::Unknown},
  };
  // Each case closes the object after its members; error cases compare the message and skip the
  // field checks.
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    const wire::JsonValue hello = wire::parseJson(std::string(kIdentity) + k.members + "}");
    if (k.error != nullptr) {
      EXPECT_EQ(errorOf([&] { readViewerVideoRequest(hello); }), k.error);
      continue;
    }
    const ViewerVideoRequest request = readViewerVideoRequest(hello);
    EXPECT_TRUE(request.h264);
    EXPECT_EQ(request.display, k.display);
    EXPECT_EQ(request.network, k.network);
  }
}

TEST(VideoHelloMembersTest, OfferRoundTripsThroughTheViewer) {
  VideoOffer offer;
  offer.port = 50123;
  // Bytes run 0xF0 upward and wrap past 0xFF to 0x00 after the sixteenth, so the token covers both
  // ends of the byte range.
  for (std::size_t i = 0; i < offer.videoToken.size(); ++i) offer.videoToken[i] = 0xF0 + i;
  const std::string text = writeHostVideoOffer(kIdentity, offer, true, R"("audio":false)");
  // rfind with position 0 equals 0 only when the text starts with this prefix.
  EXPECT_EQ(text.rfind(std::string(kIdentity) +
                           R"(,"videoCodecPreference":"h264","videoTransport":"tcp-plain-v1",)"
                           R"("plainVideoPort":50123,"plainVideoToken":")",
                       0),
            0u);
  // Starting at the token's closing quote pins the order: frameSizeSupported right after the
  // token, then the audio members, then the closing brace.
  EXPECT_NE(text.find(R"(","frameSizeSupported":true,"audio":false})"), std::string::npos);
  const HostVideoOffer read = readHostVideoOffer(wire::parseJson(text));
  EXPECT_EQ(read.offer.port, offer.port);
  EXPECT_EQ(read.offer.videoToken, offer.videoToken);
  EXPECT_TRUE(read.frameSizeSupported);

  // With false and no audio text, neither member is written, and the reader's default is false.
  const std::string plain = writeHostVideoOffer(kIdentity, offer, false, "");
  EXPECT_EQ(plain.find("frameSizeSupported"), std::string::npos);
  EXPECT_FALSE(readHostVideoOffer(wire::parseJson(plain)).frameSizeSupported);

  offer.port = 0;
  EXPECT_EQ(errorOf([&] { writeHostVideoOffer(kIdentity, offer, false, ""); }),
            "Video offer has no port");
}

TEST(VideoHelloMembersTest, ViewerRefusesBadOffers) {
  // 44 characters, the exact length the writer produces for a full token.
  const std::string token44 = "AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8=";
  auto offerWith = [&](const std::string& members) {
    return wire::parseJson(std::string(kIdentity) + members + "}");
  };
  const std::string good = R"(,"videoCodecPreference":"h264","videoTransport":"tcp-plain-v1")";
  struct Case {
    const char* name;
    std::string members;
    const char* error;
  };
  // The codec and transport are checked before the port and token, so "no codec" fails on them
  // alone. Port 65536 exceeds the reader's cap and is reported as an invalid port, not as a schema
  // error. The 43-character, 31-byte and space-prefixed tokens all reduce to "Invalid video
  // token".
  const Case cases[] = {
      {"other codec",
       R"(,"videoCodecPreference":"hevc","videoTransport":"tcp-plain-v1","plainVideoPort":1,"plainVideoToken":")" +
           token44 + "\"",
       "Host did not negotiate H.264 TCP"},
      {"other transport",
       R"(,"videoCodecPreference":"h264","videoTransport":"udp","plainVideoPort":1,"plainVideoToken":")" +
           token44 + "\"",
       "Host did not negotiate H.264 TCP"},
      {"no codec", R"(,"videoTransport":"tcp-plain-v1","plainVideoPort":1)",
       "Host did not negotiate H.264 TCP"},
      {"port 0", good + R"(,"plainVideoPort":0,"plainVideoToken":")" + token44 + "\"",
       "Invalid video port"},
      {"port 65536", good + R"(,"plainVideoPort":65536,"plainVideoToken":")" + token44 + "\"",
       "Invalid video port"},
      {"port missing", good + R"(,"plainVideoToken":")" + token44 + "\"", "Invalid video port"},
      {"token 43 characters",
       good + R"(,"plainVideoPort":1,"plainVideoToken":")" + token44.substr(0, 43) + "\"",
       "Invalid video token"},
      {"token of 31 bytes",
       good +
           R"(,"plainVideoPort":1,"plainVideoToken":"AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHg==")",
       "Invalid video token"},
      {"token with a space",
       good + R"(,"plainVideoPort":1,"plainVideoToken":" )" + token44.substr(1) + "\"",
       "Invalid video token"},
      {"token missing", good + R"(,"plainVideoPort":1)", "Invalid video token"},
  };
  // Each case wraps its members in the open hello object and expects exactly its message.
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    EXPECT_EQ(errorOf([&] { readHostVideoOffer(offerWith(k.members)); }), k.error);
  }
}

}  // namespace
}  // namespace lumaro::remote
