#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "wire/json_value.h"

namespace lumaro::remote::platform::audio {

// What the Host offers in its ServerHello for the audio connection: the listener's
// port and the single-use token the Viewer must present on it.
struct AudioOffer {
  std::uint16_t port = 0;  // host byte order; never 0 in a valid offer
  std::array<std::uint8_t, 32> token{};
};

// The audio members of the ServerHello, without a leading comma:
// "audioEnabled":true,"audioTransport":"tcp-tls-pcm-s16le-v1","audioPort":P,
// "audioToken":"<Base64>". Raises wire::WireError "Invalid audio port" for port 0 and
// "Audio token encode" when the token cannot be encoded. The token's text is wiped
// from every copy except the returned document, which the caller owns.
std::string writeAudioOfferMembers(const AudioOffer& offer);

// What a Host without an audio channel writes instead.
std::string audioDisabledMember();

// The Viewer's reading of a parsed ServerHello whose "audioEnabled" is true. Raises
// wire::WireError "Unsupported audio transport", "Invalid audio port" (0),
// "Invalid audio token" (not strict Base64 of exactly 32 bytes), or the JSON text for a
// missing member or a value of the wrong kind or size.
AudioOffer readAudioOffer(const wire::JsonValue& serverHello);

}  // namespace lumaro::remote::platform::audio
