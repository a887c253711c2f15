/*
 * Builds and checks the single supported audio format, PCM S16LE at 48000 Hz in two channels, as a
 * JSON payload on the AudioConfiguration frame.
 */
#include "audio/audio_configuration.h"

#include <limits>
#include <string_view>

#include "wire/json_reader.h"
#include "wire/wire_error.h"

namespace lumaro::remote::platform::audio {

namespace {

constexpr std::string_view kConfiguration =
    R"({"codec":"pcm-s16le","sampleRate":48000,"channels":2})";

}  // namespace

wire::Frame audioConfigurationMessage() {
  return wire::Frame{wire::typeCode(wire::MessageType::AudioConfiguration), 0,
                     std::vector<std::uint8_t>(kConfiguration.begin(), kConfiguration.end())};
}

void checkAudioConfiguration(std::span<const std::uint8_t> payload) {
  const wire::JsonValue document = wire::parseJson(payload);
  // Members are checked in the order codec, sampleRate, channels, so the first mismatch decides. A
  // missing or mistyped member raises from the JSON reader instead.
  const auto unsupported = [] { throw wire::WireError("Unsupported audio configuration"); };
  if (document.member("codec").asString(1024) != "pcm-s16le") unsupported();
  // No bound tighter than the uint64 maximum is needed, because any value other than 48000 is
  // refused anyway.
  if (document.member("sampleRate").asUnsigned(std::numeric_limits<std::uint64_t>::max()) != 48000)
    unsupported();
  if (document.member("channels").asUnsigned(std::numeric_limits<std::uint64_t>::max()) != 2)
    unsupported();
}

}  // namespace lumaro::remote::platform::audio
