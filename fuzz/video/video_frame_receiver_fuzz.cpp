// Everything a Viewer reads from the video connection after the handshake: the
// bytes are split into frames by the incremental decoder and handed to the
// receiver one by one, as receiveVideo does, until the first error ends the
// stream. Any input must end in a designed error or a picture, never a crash,
// a leak or an unbounded allocation.
#include <cstddef>
#include <cstdint>
#include <exception>
#include <span>
#include <string>
#include <vector>

#include "video/viewer/video_frame_receiver.h"
#include "wire/frame_decoder.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace lumaro::remote;
  wire::FrameDecoder decoder;
  std::vector<wire::Frame> frames;
  std::string error;
  decoder.push(std::span(data, size), frames, error);
  VideoFrameReceiver receiver(nullptr);
  for (const wire::Frame& frame : frames) {
    try {
      const auto image = receiver.consume(frame);
      if (image && image->pixels.size() != std::size_t{image->width} * image->height * 4) {
        __builtin_trap();
      }
    } catch (const std::exception&) {
      break;  // the stream ends with its text
    }
  }
  return 0;
}
