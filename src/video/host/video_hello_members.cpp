/*
 * Writes and reads the video members of the hello JSON exchanged between Viewer and Host. Each
 * writer appends members to helloStart, the text of a still-open hello object, and closes that
 * object itself. The Viewer's request carries codecs, audio, network kind and display size, and
 * readViewerVideoRequest reads it back. The Host's offer carries the plain TCP port, a base64
 * token and optional members, and readHostVideoOffer checks it. Every rejection is a
 * wire::WireError with a fixed message.
 */
#include "video/host/video_hello_members.h"

#include <algorithm>

#include "net/base64.h"
#include "wire/wire_error.h"

namespace lumaro::remote {
namespace {

constexpr std::uint32_t kMaxDimension = 16384;

// Accepts 2..16384 inclusive, so 1 and 16385 both fail.
bool dimensionOk(std::uint32_t value) { return value >= 2 && value <= kMaxDimension; }

// Marked noreturn so callers can raise inside a condition and fall through to valid code.
[[noreturn]] void raise(const char* text) { throw wire::WireError(text); }

}  // namespace

std::string writeViewerVideoRequest(std::string_view helloStart, const DisplayResolution& display,
                                    NetworkKind network, bool audioRequested) {
  // Point sizes are checked only through display.valid(); the pixel sizes must also pass the
  // 2..16384 range.
  if (!display.valid() || !dimensionOk(display.pixelWidth) || !dimensionOk(display.pixelHeight)) {
    raise("Invalid Viewer display dimensions");
  }
  // helloStart has no closing brace; the final "}}" closes both the display object and the hello.
  std::string text(helloStart);
  text += R"(,"videoCodecs":["h264"],"audioRequested":)";
  text += audioRequested ? "true" : "false";
  text += R"(,"networkType":)";
  // Any kind other than Wired, Unknown included, is written as "wireless".
  text += network == NetworkKind::Wired ? R"("wired")" : R"("wireless")";
  text += R"(,"display":{"pointWidth":)" + std::to_string(display.pointWidth) +
          R"(,"pointHeight":)" + std::to_string(display.pointHeight) + R"(,"pixelWidth":)" +
          std::to_string(display.pixelWidth) + R"(,"pixelHeight":)" +
          std::to_string(display.pixelHeight) + "}}";
  return text;
}

ViewerVideoRequest readViewerVideoRequest(const wire::JsonValue& hello) {
  ViewerVideoRequest request;
  // An absent list leaves the request's defaults. A present list must contain "h264" somewhere,
  // and other names are ignored.
  if (const wire::JsonValue* codecs = hello.optionalMember("videoCodecs")) {
    if (codecs->kind != wire::JsonValue::Kind::Array) raise("Invalid codec list");
    bool h264 = false;
    for (const wire::JsonValue& codec : codecs->items) {
      // The comparison runs before the ||, so every name is still read and one over 32 characters
      // raises even after "h264" was found.
      h264 = (codec.asString(32) == "h264") || h264;
    }
    if (!h264) raise("Viewer does not support H.264");
  }
  if (const wire::JsonValue* display = hello.optionalMember("display")) {
    // Each of the four members is required, and asUnsigned raises for any value over 16384 before
    // valid() is consulted.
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
    // Only the exact text "wired" gives Wired; any other text gives Wireless, and an absent member
    // keeps the default.
    request.network = network->asString(32) == "wired" ? NetworkKind::Wired : NetworkKind::Wireless;
  }
  return request;
}

std::string writeHostVideoOffer(std::string_view helloStart, const VideoOffer& offer,
                                bool frameSizeSupported, std::string_view audioMembers) {
  // Port 0 is refused, as the reader would refuse it too.
  if (offer.port == 0) raise("Video offer has no port");
  const std::string token = base64Encode(offer.videoToken);
  // 44 characters is the padded base64 length of the 32-byte token the reader requires.
  if (token.size() != 44) raise("Encode video token failed");
  std::string text(helloStart);
  text += R"(,"videoCodecPreference":"h264","videoTransport":"tcp-plain-v1","plainVideoPort":)";
  text += std::to_string(offer.port);
  text += R"(,"plainVideoToken":")" + token + "\"";
  if (frameSizeSupported) text += R"(,"frameSizeSupported":true)";
  // audioMembers is raw member text, such as "audio":false, placed after a comma and before the
  // closing brace.
  if (!audioMembers.empty()) {
    text += ",";
    text += audioMembers;
  }
  text += "}";
  return text;
}

HostVideoOffer readHostVideoOffer(const wire::JsonValue& hello) {
  const wire::JsonValue* codec = hello.optionalMember("videoCodecPreference");
  const wire::JsonValue* transport = hello.optionalMember("videoTransport");
  // Both members are required with exactly these values; any other codec or transport is one
  // error.
  if (codec == nullptr || transport == nullptr || codec->asString(1024) != "h264" ||
      transport->asString(1024) != "tcp-plain-v1") {
    raise("Host did not negotiate H.264 TCP");
  }
  HostVideoOffer result;
  if (const wire::JsonValue* frameSize = hello.optionalMember("frameSizeSupported")) {
    result.frameSizeSupported = frameSize->asBool();
  }

  // A missing, non-numeric or over-65535 port raises inside the try and collapses to 0. Every bad
  // port therefore reports "Invalid video port".
  std::uint64_t port = 0;
  try {
    port = hello.member("plainVideoPort").asUnsigned(65535);
  } catch (const wire::WireError&) {
    port = 0;
  }
  if (port == 0) raise("Invalid video port");
  result.offer.port = static_cast<std::uint16_t>(port);

  // Decode failures, including a missing member or a stray space, end here as an empty token, and
  // so does a length other than the token's size.
  std::optional<std::vector<std::uint8_t>> token;
  try {
    token = base64DecodeStrict(hello.member("plainVideoToken").asString(128));
  } catch (const wire::WireError&) {
    token.reset();
  }
  if (!token || token->size() != result.offer.videoToken.size()) raise("Invalid video token");
  std::copy(token->begin(), token->end(), result.offer.videoToken.begin());
  return result;
}

}  // namespace lumaro::remote
