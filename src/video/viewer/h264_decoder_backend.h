#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>

namespace lumaro::remote::platform {

// One picture as the platform decoder delivers it. Planes are described by
// pointers, strides (which may be negative or odd: the caller checks them) and
// the bytes available from each pointer to the end of its buffer. The planes
// stay readable, unchanged, as long as a copy of `owner` lives (the decoder
// holds a reference to its frame there); without an owner they are valid only
// until the next call into the backend.
struct DecodedPictureView {
  std::uint32_t codedWidth = 0;
  std::uint32_t codedHeight = 0;
  // Cropping from the stream: the displayed area inside the coded picture.
  std::uint32_t cropLeft = 0;
  std::uint32_t cropTop = 0;
  std::uint32_t cropRight = 0;
  std::uint32_t cropBottom = 0;
  // True: plane 1 holds interleaved Cb Cr (NV12); false: planes 1 and 2 hold
  // Cb and Cr separately.
  bool interleavedChroma = false;
  const std::uint8_t* planes[3] = {nullptr, nullptr, nullptr};
  std::int64_t strides[3] = {0, 0, 0};
  std::size_t available[3] = {0, 0, 0};
  bool hasTime = false;
  std::int64_t time100ns = 0;
  std::shared_ptr<const void> owner;
};

// The platform's H.264 decoder: low delay, slice threads only. Single-threaded.
// Failures raise std::runtime_error with the step text + " failed (0x<code>)".
// The platform's decoder comes from openH264DecoderBackend(); another backend
// can sit beside it in one build.
class H264DecoderBackend {
 public:
  virtual ~H264DecoderBackend() = default;

  // Hands one Annex-B unit, `prefix` (the configuration, may be empty)
  // followed by `unit`, with its time in 100 ns units to the decoder ("Create
  // decode sample", "Allocate decode sample", "Submit H264 decode").
  virtual void submit(std::span<const std::uint8_t> prefix, std::span<const std::uint8_t> unit,
                      std::int64_t time100ns, bool idr) = 0;

  // Asks for one picture: true with `picture` filled, false when the decoder
  // needs more input. Raises "Decode H264 output failed (...)", "H264 decoder
  // returned no image", or "Enumerate decoder output failed (...)" for a
  // picture that is not 8-bit 4:2:0.
  virtual bool receive(DecodedPictureView& picture) = 0;
};

// Opens the platform's decoder ("Create H264 decoder"). Defined in the
// platform layer.
std::unique_ptr<H264DecoderBackend> openH264DecoderBackend();

}  // namespace lumaro::remote::platform
