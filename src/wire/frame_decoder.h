#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "wire/frame.h"

namespace lumaro::remote::wire {

// Incremental decoder: takes received bytes in chunks of any size and emits complete
// frames. It holds at most one incomplete frame (its header and the payload bytes
// received so far), so a hostile stream can never make it hold more than the largest
// payload plus one header (kMaxFrameBytes), and a valid stream decodes the same way
// however it is split: a read that ends inside one frame and begins the next, or a read
// larger than a frame, never overflows it, so there is no buffer-size failure to hit.
// Not thread-safe; one decoder per connection.
class FrameDecoder {
 public:
  enum Result : int { kNothing = 0, kFrames = 1, kProtocolError = 2 };

  // Appends every complete frame in `bytes` to `frames` (the reserved field as
  // received). Returns kFrames when `frames` is not empty afterwards, kNothing when it
  // is empty, kProtocolError with `errorText` set ("unsupported protocol version",
  // "unknown message type", "payload exceeds message limit") when a header is bad; then
  // every buffered byte is discarded and frames appended before the fault stay in the
  // list.
  int push(std::span<const std::uint8_t> bytes, std::vector<Frame>& frames, std::string& errorText);

  // Bytes of the incomplete frame held now (header included).
  std::size_t bufferedBytes() const;
  // Bytes of memory reserved for the incomplete frame (header included).
  std::size_t reservedBytes() const;

 private:
  // Checks a complete header; on success stores the pending frame's type, reserved field
  // and length.
  bool acceptHeader(std::span<const std::uint8_t> header, std::string& errorText);
  void reset();

  std::array<std::uint8_t, kFrameHeaderSize> header_{};
  std::size_t headerBytes_ = 0;
  std::uint32_t pendingLength_ = 0;
  Frame pending_;
};

}  // namespace lumaro::remote::wire
