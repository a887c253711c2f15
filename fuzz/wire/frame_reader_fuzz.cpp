// Reads frames with the blocking reader from a stream made of the input until the first
// error; every frame it returns must satisfy the header rules it promises.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <span>
#include <stdexcept>

#include "wire/frame_codec.h"
#include "wire/wire_error.h"

using namespace lumaro::remote::wire;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  // The first byte picks maxPayload so that both limits are exercised.
  const std::size_t maxPayload = data[0] < 128 ? std::size_t{data[0]} * 4 : kVideoFramePayloadLimit;
  std::size_t pos = 1;
  const ReadExact readExact = [&](std::span<std::uint8_t> out) {
    if (size - pos < out.size()) {
      pos = size;
      throw std::runtime_error("Peer disconnected");
    }
    std::memcpy(out.data(), data + pos, out.size());
    pos += out.size();
  };
  while (true) {
    try {
      const Frame frame = readFrame(readExact, maxPayload);
      if (!isValidType(frame.type) || frame.reserved != 0 || frame.payload.size() > maxPayload ||
          frame.payload.size() > payloadLimit(frame.type)) {
        std::abort();
      }
    } catch (const WireError&) {
      return 0;
    } catch (const std::runtime_error&) {
      return 0;
    }
  }
}
