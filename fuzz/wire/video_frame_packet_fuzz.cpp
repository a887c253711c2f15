// Parses a VideoFrame payload; whatever parses must build back to the same bytes.
#include <algorithm>
#include <cstdlib>

#include "wire/video_frame_packet.h"

using namespace lumaro::remote::wire;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::span<const std::uint8_t> payload(data, size);
  VideoFramePacket packet;
  std::string error;
  if (!parseVideoFrame(payload, packet, error)) {
    if (error.empty()) std::abort();
    return 0;
  }
  const auto rebuilt = buildVideoFrame(packet.sequence, packet.ptsNs, packet.keyFrame, packet.data);
  if (!std::equal(rebuilt.begin(), rebuilt.end(), payload.begin(), payload.end())) std::abort();
  return 0;
}
