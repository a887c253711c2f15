// Parses a CursorShape payload; whatever parses must build back to the same bytes.
#include <algorithm>
#include <cstdlib>

#include "wire/cursor_shape_packet.h"

using namespace lumaro::remote::wire;

// A refusal must carry a reason: a failed parse that leaves the error text empty aborts, so every
// rejecting path in the parser has to fill it in.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::span<const std::uint8_t> payload(data, size);
  CursorShapePacket packet;
  std::string error;
  if (!parseCursorShape(payload, packet, error)) {
    if (error.empty()) std::abort();
    return 0;
  }
  const auto rebuilt =
      buildCursorShape(packet.widthMilli, packet.heightMilli, packet.hotSpotXMilli,
                       packet.hotSpotYMilli, packet.imageWidth, packet.imageHeight, packet.png);
  // The four-iterator std::equal also compares lengths, so trailing bytes the parser skipped count
  // as a mismatch.
  if (!std::equal(rebuilt.begin(), rebuilt.end(), payload.begin(), payload.end())) std::abort();
  return 0;
}
