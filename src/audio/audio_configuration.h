#pragma once

#include <cstdint>
#include <span>

#include "wire/frame.h"

namespace lumaro::remote::platform::audio {

// The AudioConfiguration message (37) the Host sends first on the audio connection:
// exactly {"codec":"pcm-s16le","sampleRate":48000,"channels":2}.
wire::Frame audioConfigurationMessage();

// Raises unless the payload describes the one supported format: "Invalid JSON
// value/schema" for invalid JSON, a missing member or a value of the wrong kind;
// "Unsupported audio configuration" at the first of codec, sampleRate, channels that
// differs.
void checkAudioConfiguration(std::span<const std::uint8_t> payload);

}  // namespace lumaro::remote::platform::audio
