// Parses a FrameSize payload; whatever parses must build back to the same bytes.
#include <algorithm>
#include <cstdlib>

#include "wire/frame_size_packet.h"

using namespace lumaro::remote::wire;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::span<const std::uint8_t> payload(data, size);
  FrameSize frameSize;
  std::string error;
  if (!parseFrameSize(payload, frameSize, error)) {
    if (error.empty()) std::abort();
    return 0;
  }
  const auto rebuilt = buildFrameSize(frameSize.width, frameSize.height);
  if (!std::equal(rebuilt.begin(), rebuilt.end(), payload.begin(), payload.end())) std::abort();
  return 0;
}
