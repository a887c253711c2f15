/*
 * Writes and reads the video members of the Hello exchange: the Viewer's codec, network, display
 * and low-latency request, and the Host's codec, transport, port and token offer. The writers
 * append members to a document start the caller supplies and then close it. The readers take a
 * parsed JsonValue, return plain structs, and turn missing or malformed members into WireError
 * texts. Both token paths wipe their copies of the secret before that memory is released.
 */
#include "video/video_hello_members.h"

#include <algorithm>

#include "base/secure_wipe.h"
#include "net/base64.h"
#include "wire/wire_error.h"

namespace lumaro::remote {
namespace {

// Wipes a secret text when the scope ends, on the error paths too.
class WipeOnExit {
 public:
  // Holds a reference, so the string must outlive this guard; the wipe runs however the scope is
  // left, including by an exception.
  explicit WipeOnExit(std::string& text) : text_(text) {}
  ~WipeOnExit() { base::secureWipe(text_); }
  WipeOnExit(const WipeOnExit&) = delete;
  WipeOnExit& operator=(const WipeOnExit&) = delete;

 private:
  std::string& text_;
};

constexpr std::uint32_t kMaxDimension = 16384;

bool dimensionOk(std::uint32_t value) { return value >= 2 && value <= kMaxDimension; }

[[noreturn]] void raise(const char* text) { throw wire::WireError(text); }

}  // namespace

std::string writeViewerVideoRequest(std::string_view helloStart, const DisplayResolution& display,
                                    NetworkKind network, bool audioRequested, bool lowLatency) {
  // The 16384 ceiling matches the bound the reader applies with asUnsigned(kMaxDimension).
  if (!display.valid() || !dimensionOk(display.pixelWidth) || !dimensionOk(display.pixelHeight)) {
    raise("Invalid Viewer display dimensions");
  }
  std::string text(helloStart);
  text += R"(,"videoCodecs":["h264"],"audioRequested":)";
  text += audioRequested ? "true" : "false";
  text += R"(,"networkType":)";
  // Unknown is written as wireless, so only a Wired network is reported as wired.
  text += network == NetworkKind::Wired ? R"("wired")" : R"("wireless")";
  text += R"(,"display":{"pointWidth":)" + std::to_string(display.pointWidth) +
          R"(,"pointHeight":)" + std::to_string(display.pointHeight) + R"(,"pixelWidth":)" +
          std::to_string(display.pixelWidth) + R"(,"pixelHeight":)" +
          std::to_string(display.pixelHeight) + "}";
  if (lowLatency) text += R"(,"lowLatency":true)";
  text += '}';
  return text;
}

ViewerVideoRequest readViewerVideoRequest(const wire::JsonValue& hello) {
  ViewerVideoRequest request;
  // Without a videoCodecs member the request keeps h264 = true.
  if (const wire::JsonValue* codecs = hello.optionalMember("videoCodecs")) {
    if (codecs->kind != wire::JsonValue::Kind::Array) raise("Invalid codec list");
    bool h264 = false;
    for (const wire::JsonValue& codec : codecs->items) {
      // asString runs before the ||, so every item is read even after h264 is found. A non-string
      // or over-long item therefore raises even when h264 is also listed.
      h264 = (codec.asString(32) == "h264") || h264;
    }
    if (!h264) raise("Viewer does not support H.264");
  }
  if (const wire::JsonValue* display = hello.optionalMember("display")) {
    // member raises when any of the four is absent, and asUnsigned bounds each value to 16384
    // before valid() is checked.
    request.display.pointWidth =
        static_cast<std::uint32_t>(display->member("pointWidth").asUnsigned(kMaxDimension));
    request.display.pointHeight =
        static_cast<std::uint32_t>(display->member("pointHeight").asUnsigned(kMaxDimension));
    request.display.pixelWidth =
        static_cast<std::uint32_t>(display->member("pixelWidth").asUnsigned(kMaxDimension));
    request.display.pixelHeight =
        static_cast<std::uint32_t>(display->member("pixelHeight").asUnsigned(kMaxDimension));
    if (!request.display.valid()) raise("Invalid Viewer display");
  }
  if (const wire::JsonValue* network = hello.optionalMember("networkType")) {
    // Any text other than wired, for example ethernet, reads as Wireless.
    request.network = network->asString(32) == "wired" ? NetworkKind::Wired : NetworkKind::Wireless;
  }
  if (const wire::JsonValue* lowLatency = hello.optionalMember("lowLatency")) {
    request.lowLatency = lowLatency->asBool();
  }
  return request;
}

std::string writeHostVideoOffer(std::string_view helloStart, const VideoOffer& offer,
                                bool frameSizeSupported, std::string_view audioMembers) {
  if (offer.port == 0) raise("Video offer has no port");
  // The token's text is as secret as the token: this copy is wiped, and the
  // document is built without temporaries or a reallocation that would leave
  // other copies behind in freed memory.
  std::string token = base64Encode(offer.videoToken);
  const WipeOnExit wipeToken(token);
  // Base64 of the 32-byte token with padding is 44 characters. The guard above already owns the
  // text, so it is wiped on this raise too.
  if (token.size() != 44) raise("Encode video token failed");
  constexpr std::string_view kVideoMembers =
      R"(,"videoCodecPreference":"h264","videoTransport":"tcp-plain-v1","plainVideoPort":)";
  constexpr std::string_view kTokenMember = R"(,"plainVideoToken":")";
  constexpr std::string_view kFrameSizeMember = R"(,"frameSizeSupported":true)";
  std::string text;
  // The 5 covers the longest port, 65535; the three 1s are the token's closing quote, the comma
  // before audioMembers and the closing brace.
  text.reserve(helloStart.size() + kVideoMembers.size() + 5 + kTokenMember.size() + token.size() +
               1 + kFrameSizeMember.size() + 1 + audioMembers.size() + 1);
  text += helloStart;
  text += kVideoMembers;
  text += std::to_string(offer.port);
  text += kTokenMember;
  text += token;
  text += '"';
  if (frameSizeSupported) text += kFrameSizeMember;
  if (!audioMembers.empty()) {
    text += ',';
    text += audioMembers;
  }
  text += '}';
  return text;
}

HostVideoOffer readHostVideoOffer(const wire::JsonValue& hello) {
  const wire::JsonValue* codec = hello.optionalMember("videoCodecPreference");
  const wire::JsonValue* transport = hello.optionalMember("videoTransport");
  if (codec == nullptr || transport == nullptr || codec->asString(1024) != "h264" ||
      transport->asString(1024) != "tcp-plain-v1") {
    raise("Host did not negotiate H.264 TCP");
  }
  HostVideoOffer result;
  if (const wire::JsonValue* frameSize = hello.optionalMember("frameSizeSupported")) {
    result.frameSizeSupported = frameSize->asBool();
  }

  // A missing member, a value over 65535 and a value of 0 all end as Invalid video port.
  std::uint64_t port = 0;
  try {
    port = hello.member("plainVideoPort").asUnsigned(65535);
  } catch (const wire::WireError&) {
    port = 0;
  }
  if (port == 0) raise("Invalid video port");
  result.offer.port = static_cast<std::uint16_t>(port);

  // A failed decode, a missing or over-long member and a wrong decoded length all end as Invalid
  // video token.
  std::optional<std::vector<std::uint8_t>> token;
  try {
    token = base64DecodeStrict(hello.member("plainVideoToken").asString(128));
  } catch (const wire::WireError&) {
    token.reset();
  }
  if (!token || token->size() != result.offer.videoToken.size()) {
    if (token) base::secureWipe(*token);
    raise("Invalid video token");
  }
  std::copy(token->begin(), token->end(), result.offer.videoToken.begin());
  // The decoded vector is wiped after its bytes are copied into the fixed-size token, and before
  // the vector is freed on return.
  base::secureWipe(*token);
  return result;
}

}  // namespace lumaro::remote
