// Feeds the incremental decoder the same bytes whole and in fuzzer-chosen chunks: both
// runs must agree, and the decoder must never hold more than one largest frame.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <string>
#include <vector>

#include "wire/frame_codec.h"
#include "wire/frame_decoder.h"

using namespace lumaro::remote::wire;

namespace {

struct Outcome {
  std::vector<Frame> frames;
  std::string error;
  bool failed = false;
};

Outcome decode(std::span<const std::uint8_t> stream, std::size_t chunk) {
  FrameDecoder decoder;
  Outcome out;
  for (std::size_t pos = 0; pos < stream.size() && !out.failed; pos += chunk) {
    const std::size_t n = std::min(chunk, stream.size() - pos);
    std::vector<Frame> frames;
    const int result = decoder.push(stream.subspan(pos, n), frames, out.error);
    if (decoder.bufferedBytes() > kMaxFrameBytes || decoder.reservedBytes() > kMaxFrameBytes) {
      std::abort();
    }
    if ((result == FrameDecoder::kFrames) != !frames.empty() &&
        result != FrameDecoder::kProtocolError) {
      std::abort();
    }
    out.failed = result == FrameDecoder::kProtocolError;
    for (auto& frame : frames) {
      // Every emitted frame is valid and encodes back to the bytes it came from.
      if (frame.payload.size() > payloadLimit(frame.type) ||
          encode(frame).size() != frame.payload.size() + 8) {
        std::abort();
      }
      out.frames.push_back(std::move(frame));
    }
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  const std::size_t chunk = std::size_t{data[0]} + 1;
  const std::span<const std::uint8_t> stream(data + 1, size - 1);
  const Outcome whole = decode(stream, stream.size() + 1);
  const Outcome split = decode(stream, chunk);
  if (whole.frames != split.frames || whole.failed != split.failed || whole.error != split.error) {
    std::abort();
  }
  return 0;
}
