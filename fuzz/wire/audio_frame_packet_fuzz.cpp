// Parses an AudioFrame payload; whatever parses must build back to the same bytes.
#include <algorithm>
#include <cstdlib>

#include "wire/audio_frame_packet.h"

using namespace lumaro::remote::wire;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::span<const std::uint8_t> payload(data, size);
  AudioFramePacket packet;
  std::string error;
  if (!parseAudioFrame(payload, packet, error)) {
    if (error.empty()) std::abort();
    return 0;
  }
  const auto rebuilt = buildAudioFrame(packet);
  if (!std::equal(rebuilt.begin(), rebuilt.end(), payload.begin(), payload.end())) std::abort();
  return 0;
}
