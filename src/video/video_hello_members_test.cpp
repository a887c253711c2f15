/*
 * Tests the Hello video members, including that copies of the video token never reach the
 * allocator unwiped. This program replaces the global operator new and operator delete. new stores
 * each block's size in a header, and delete scans the block's user bytes for a watched secret
 * before freeing them. SecretInFreedMemory arms the watch for one scope and reports how many freed
 * blocks still held the secret. The token test arms it first around the writer and then around the
 * reader.
 */
#include "video/video_hello_members.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <new>
#include <span>
#include <string>
#include <string_view>

#include "testing/error_of.h"
#include "wire/json_reader.h"

// Every heap block this test program frees passes through here, so a test can
// ask whether a secret was still readable in memory handed back to the
// allocator. Each block carries its size in front of it.
namespace {

// Adding alignof(std::max_align_t) to a malloc result keeps the pointer that new returns aligned
// as malloc's is.
constexpr std::size_t kBlockHeader = alignof(std::max_align_t);

// One global watch is shared by the allocator hooks; active and sightings are atomic, so any
// thread that frees memory can read and update them.
struct FreedMemoryWatch {
  std::atomic<bool> active{false};
  std::array<unsigned char, 64> secret{};
  std::size_t secretSize = 0;
  std::atomic<int> sightings{0};
};
FreedMemoryWatch freedMemoryWatch;

void inspectFreed(const unsigned char* block, std::size_t size) noexcept {
  FreedMemoryWatch& w = freedMemoryWatch;
  // Blocks smaller than the secret are skipped, since they cannot hold it whole.
  if (!w.active.load() || w.secretSize == 0 || size < w.secretSize) return;
  const unsigned char* end = block + size;
  // std::search finds the secret at any offset within the block's user bytes; the size header is
  // not scanned.
  if (std::search(block, end, w.secret.begin(), w.secret.begin() + w.secretSize) != end) {
    w.sightings.fetch_add(1);
  }
}

}  // namespace

void* operator new(std::size_t size) {
  auto* raw = static_cast<unsigned char*>(std::malloc(kBlockHeader + size));
  // malloc may return null, so new throws bad_alloc as the language requires.
  if (raw == nullptr) throw std::bad_alloc();
  std::memcpy(raw, &size, sizeof size);
  return raw + kBlockHeader;
}
// Deleting null is allowed, and a null pointer has no header to read.
void operator delete(void* p) noexcept {
  if (p == nullptr) return;
  unsigned char* raw = static_cast<unsigned char*>(p) - kBlockHeader;
  std::size_t size = 0;
  std::memcpy(&size, raw, sizeof size);
  // The scan runs before free, while the block still holds the last contents its owner left.
  inspectFreed(static_cast<unsigned char*>(p), size);
  std::free(raw);
}
// Forwarding the sized form means sized deallocations are scanned too.
void operator delete(void* p, std::size_t) noexcept { operator delete(p); }

namespace lumaro::remote {
namespace {

using testing::errorOf;

// Counts the freed blocks that still held `secret` while it lived.
class SecretInFreedMemory {
 public:
  // Secrets longer than 64 bytes are cut to their first 64. The count is reset before active is
  // set, so a watch never starts with the previous scope's sightings.
  explicit SecretInFreedMemory(std::span<const std::uint8_t> secret) {
    FreedMemoryWatch& w = freedMemoryWatch;
    w.secretSize = std::min(secret.size(), w.secret.size());
    std::copy_n(secret.begin(), w.secretSize, w.secret.begin());
    w.sightings = 0;
    w.active = true;
  }
  // Disarming on destruction keeps frees after the scope from being counted.
  ~SecretInFreedMemory() { freedMemoryWatch.active = false; }
  SecretInFreedMemory(const SecretInFreedMemory&) = delete;
  SecretInFreedMemory& operator=(const SecretInFreedMemory&) = delete;
  int sightings() const { return freedMemoryWatch.sightings.load(); }
};

// Views the characters as bytes in place, so the watch compares against the text itself.
std::span<const std::uint8_t> bytesOf(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// The start of a Hello without its closing brace, which is the form writeViewerVideoRequest and
// writeHostVideoOffer expect.
constexpr const char* kIdentity = R"({"deviceId":"d","name":"n","capabilities":1)";

TEST(VideoHelloMembersTest, ViewerRequestIsWrittenCompactlyInOrder) {
  EXPECT_EQ(writeViewerVideoRequest(kIdentity, {1280, 720, 2560, 1440}, NetworkKind::Wired, true),
            R"({"deviceId":"d","name":"n","capabilities":1,"videoCodecs":["h264"],)"
            R"("audioRequested":true,"networkType":"wired","display":{"pointWidth":1280,)"
            R"("pointHeight":720,"pixelWidth":2560,"pixelHeight":1440}})");
  const std::string unknown =
      writeViewerVideoRequest(kIdentity, {2, 2, 2, 2}, NetworkKind::Unknown, false);
  // Unknown is written as wireless, and an audioRequested of false is written out rather than left
  // out.
  EXPECT_NE(unknown.find(R"("audioRequested":false,"networkType":"wireless")"), std::string::npos);
  // The low-latency request is one member at the end; without it the document is as before.
  EXPECT_EQ(writeViewerVideoRequest(kIdentity, {2, 2, 2, 2}, NetworkKind::Unknown, false, true),
            unknown.substr(0, unknown.size() - 1) + R"(,"lowLatency":true})");
  // Each bad display breaks one rule: point width 1, pixel width 1, or pixel height 16385.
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
    bool lowLatency = false;
  };
  // Each case appends its members to kIdentity. A non-null error is the expected WireError text;
  // otherwise the display, network and lowLatency fields are compared.
  const Case cases[] = {
      {"nothing given", "", nullptr, {}, NetworkKind::Unknown},
      {"low latency asked", R"(,"lowLatency":true)", nullptr, {}, NetworkKind::Unknown, true},
      {"low latency not asked", R"(,"lowLatency":false)", nullptr, {}, NetworkKind::Unknown},
      {"low latency not a boolean",
       R"(,"lowLatency":"yes")",
       "Invalid JSON value/schema",
       {},
       NetworkKind::Unknown},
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
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    // The closing brace is added here because every members text starts with a comma.
    const wire::JsonValue hello = wire::parseJson(std::string(kIdentity) + k.members + "}");
    if (k.error != nullptr) {
      EXPECT_EQ(errorOf([&] { readViewerVideoRequest(hello); }), k.error);
      continue;
    }
    const ViewerVideoRequest request = readViewerVideoRequest(hello);
    // h264 stays true in every accepted case, including those without a codec list.
    EXPECT_TRUE(request.h264);
    EXPECT_EQ(request.display, k.display);
    EXPECT_EQ(request.network, k.network);
    EXPECT_EQ(request.lowLatency, k.lowLatency);
  }
}

TEST(VideoHelloMembersTest, OfferRoundTripsThroughTheViewer) {
  VideoOffer offer;
  offer.port = 50123;
  // Distinct bytes at each index let the round trip catch a shifted or reordered token.
  for (std::size_t i = 0; i < offer.videoToken.size(); ++i) offer.videoToken[i] = 0xF0 + i;
  const std::string text = writeHostVideoOffer(kIdentity, offer, true, R"("audio":false)");
  // rfind from position 0 can only match at the start, so this checks that the document begins
  // with the identity and then the video members in order.
  EXPECT_EQ(text.rfind(std::string(kIdentity) +
                           R"(,"videoCodecPreference":"h264","videoTransport":"tcp-plain-v1",)"
                           R"("plainVideoPort":50123,"plainVideoToken":")",
                       0),
            0u);
  // frameSizeSupported follows the token's closing quote, and audioMembers follow after a comma,
  // right before the final brace.
  EXPECT_NE(text.find(R"(","frameSizeSupported":true,"audio":false})"), std::string::npos);
  const HostVideoOffer read = readHostVideoOffer(wire::parseJson(text));
  EXPECT_EQ(read.offer.port, offer.port);
  EXPECT_EQ(read.offer.videoToken, offer.videoToken);
  EXPECT_TRUE(read.frameSizeSupported);

  // Without frameSizeSupported the member is left out, and the reader falls back to false.
  const std::string plain = writeHostVideoOffer(kIdentity, offer, false, "");
  EXPECT_EQ(plain.find("frameSizeSupported"), std::string::npos);
  EXPECT_FALSE(readHostVideoOffer(wire::parseJson(plain)).frameSizeSupported);

  offer.port = 0;
  EXPECT_EQ(errorOf([&] { writeHostVideoOffer(kIdentity, offer, false, ""); }),
            "Video offer has no port");
}

TEST(VideoHelloMembersTest, ViewerRefusesBadOffers) {
  // A well-formed 44-character token text, so each case fails only on the member its name points
  // to.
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
  // The no codec case also lacks a token, but it fails on the codec because the codec and
  // transport check runs first.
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
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    EXPECT_EQ(errorOf([&] { readHostVideoOffer(offerWith(k.members)); }), k.error);
  }
}

TEST(VideoHelloMembersTest, TokenCopiesAreWipedBeforeTheirMemoryIsFreed) {
  VideoOffer offer;
  offer.port = 50123;
  for (std::size_t i = 0; i < offer.videoToken.size(); ++i) offer.videoToken[i] = 0xA0 + i;
  // The secret the first watch searches for. The assertion after the scope confirms that the
  // document contains it, so a sighting count of zero is meaningful.
  const std::string tokenText = "oKGio6SlpqeoqaqrrK2ur7CxsrO0tba3uLm6u7y9vr8=";
  // Long members after the token: the document grows a lot once it holds the token.
  const std::string audio = R"("audioNote":")" + std::string(300, 'x') + "\"";

  // Declared outside the watch so the finished document survives the scope and can be parsed
  // afterwards.
  std::string text;
  {
    const SecretInFreedMemory watch(bytesOf(tokenText));
    text = writeHostVideoOffer(kIdentity, offer, true, audio);
    // A reallocation while the document grows, or an unwiped temporary, would free a block that
    // holds the text and raise the count.
    EXPECT_EQ(watch.sightings(), 0) << "the token's Base64 text was freed unwiped";
  }
  ASSERT_NE(text.find(tokenText), std::string::npos);

  // Parsing happens before the second watch, whose secret is the raw token bytes rather than their
  // text.
  const wire::JsonValue hello = wire::parseJson(text);
  {
    const SecretInFreedMemory watch(offer.videoToken);
    // read is declared after the watch, so it is destroyed while the watch is still armed.
    const HostVideoOffer read = readHostVideoOffer(hello);
    EXPECT_EQ(read.offer.videoToken, offer.videoToken);
    EXPECT_EQ(watch.sightings(), 0) << "the decoded token was freed unwiped";
  }
}

}  // namespace
}  // namespace lumaro::remote
