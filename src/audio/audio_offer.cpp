/*
 * Writes and reads the audio members of the ServerHello. The Host serializes its listener port and
 * 32-byte token as a JSON fragment, and the Viewer parses them back into an AudioOffer. The token
 * travels as Base64, and each intermediate buffer holding it, encoded or decoded, is wiped before
 * the function returns or throws.
 */
#include "audio/audio_offer.h"

#include <algorithm>
#include <optional>
#include <string_view>
#include <vector>

#include "base/secure_wipe.h"
#include "net/base64.h"
#include "wire/wire_error.h"

namespace lumaro::remote::platform::audio {

namespace {

constexpr std::string_view kTransport = "tcp-tls-pcm-s16le-v1";

}  // namespace

std::string writeAudioOfferMembers(const AudioOffer& offer) {
  if (offer.port == 0) throw wire::WireError("Invalid audio port");
  std::string token = base64Encode(offer.token);
  // 32 bytes encode to 44 Base64 characters with padding, since ceil(32 / 3) = 11 groups of 4.
  if (token.size() != 44) {
    base::secureWipe(token);
    throw wire::WireError("Audio token encode");
  }
  constexpr std::string_view kStart =
      R"("audioEnabled":true,"audioTransport":"tcp-tls-pcm-s16le-v1","audioPort":)";
  constexpr std::string_view kTokenMember = R"(,"audioToken":")";
  // Built in one allocation, so no freed buffer keeps a copy of the token's text.
  std::string text;
  // 5 is the most digits a uint16_t port takes (65535) and 1 is the closing quote, so the appends
  // below fit without reallocating.
  text.reserve(kStart.size() + 5 + kTokenMember.size() + token.size() + 1);
  text += kStart;
  text += std::to_string(offer.port);
  text += kTokenMember;
  text += token;
  text += '"';
  base::secureWipe(token);
  return text;
}

std::string audioDisabledMember() { return R"("audioEnabled":false)"; }

AudioOffer readAudioOffer(const wire::JsonValue& hello) {
  if (hello.member("audioTransport").asString(1024) != kTransport) {
    throw wire::WireError("Unsupported audio transport");
  }
  AudioOffer offer;
  // asUnsigned(65535) rejects anything above the port range, such as 65536, before the narrowing
  // cast.
  const std::uint64_t port = hello.member("audioPort").asUnsigned(65535);
  if (port == 0) throw wire::WireError("Invalid audio port");
  offer.port = static_cast<std::uint16_t>(port);

  std::optional<std::vector<std::uint8_t>> token =
      base64DecodeStrict(hello.member("audioToken").asString(128));
  // A decode that succeeds with the wrong length, such as 31 or 33 bytes, is wiped before the
  // throw.
  if (!token || token->size() != offer.token.size()) {
    if (token) base::secureWipe(*token);
    throw wire::WireError("Invalid audio token");
  }
  std::copy(token->begin(), token->end(), offer.token.begin());
  base::secureWipe(*token);
  return offer;
}

}  // namespace lumaro::remote::platform::audio
