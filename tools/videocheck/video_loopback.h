#pragma once

#include <cstdint>
#include <string>

#include "video/output_size.h"

namespace lumaro::remote {

// What a loopback run saw. The receiving thread writes the picture fields and
// counts; the main thread reads them only after joining it.
struct LoopbackResult {
  std::uint32_t width = 0;  // last decoded picture
  std::uint32_t height = 0;
  std::uint64_t frames = 0;  // pictures decoded by the receiving side
  std::uint64_t configurations = 0;
  std::uint64_t keyFrames = 0;
  // Encoder information from the sending side.
  std::uint32_t encodedWidth = 0;
  std::uint32_t encodedHeight = 0;
  bool hardware = false;
  std::string encoderName;
  std::uint32_t bitrate = 0;
  double seconds = 0.0;
};

// Runs the video path end to end on ::1: a fake control connection, the real plain
// video channel, the real encoder (a synthetic picture, or the live primary display
// through the real streaming loop when desktop is true), a second thread that
// receives, checks and decodes like a Viewer. Raises std::runtime_error with the
// designed text on the first failure of either side ("Host: ...; Viewer: ..." when
// both failed).
LoopbackResult runVideoLoopback(bool desktop, VideoSize size, std::uint32_t frameCount);

}  // namespace lumaro::remote
