#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <stop_token>
#include <string>
#include <vector>

#include "video/h264_access_unit.h"

namespace lumaro::remote {

// Receives one log line of the encoder (selection results); may be empty.
using EncoderLog = std::function<void(const std::string&)>;

// What the streaming loop reports about its encoder.
struct EncoderInfo {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  bool hardware = false;
  std::string name = "Media Foundation H264";  // the codec's name once one is selected
  std::uint32_t bitrate = 6'000'000;           // bits per second
};

// The picture encoder the streaming loop drives: one tight NV12 picture in, its
// access unit out, and live bitrate changes. The loop converts each picture
// straight into the encoder's own input picture and encodes that in place. H264Encoder is the
// product's; unit tests of the loop pass their own. Created, used and destroyed on the streaming
// thread.
class VideoEncoder {
 public:
  virtual ~VideoEncoder() = default;

  // Encodes one picture of info().width x info().height and returns its access
  // unit with ptsNs = the given time. Raises "Invalid or cancelled NV12 input"
  // for a wrong size or a stop request.
  virtual H264AccessUnit encode(std::span<const std::uint8_t> nv12, std::int64_t ptsNs,
                                std::stop_token stop) = 0;

  // The encoder's input picture: tight NV12 of info().width x info().height
  // (width * height * 3 / 2 bytes), kept between encodes, for the caller to
  // fill in place before encodeInput(). Valid until the encoder is destroyed.
  virtual std::vector<std::uint8_t>& inputPicture() = 0;

  // Encodes inputPicture() as encode() does a picture passed in; the same
  // errors, "Invalid or cancelled NV12 input" also when the caller changed the
  // input picture's size.
  virtual H264AccessUnit encodeInput(std::int64_t ptsNs, std::stop_token stop) = 0;

  virtual const EncoderInfo& info() const = 0;

  // Live change for the next picture; false, with nothing changed, when refused.
  virtual bool setBitrate(std::uint32_t bitsPerSecond) = 0;
};

}  // namespace lumaro::remote
