#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <vector>

#include "logging/buffered_logger.h"
#include "video/viewer/bgra_image.h"
#include "video/viewer/bgra_image_pool.h"
#include "video/viewer/color_converter.h"
#include "video/viewer/h264_decoder.h"
#include "wire/frame.h"

namespace lumaro::remote {

// Turns the frames of the video connection into pictures: keeps the H.264
// configuration, checks sequence numbers, key-frame flags and presentation times,
// drops everything after a gap until the next IDR (then rebuilds the decoder from
// the stored configuration), decodes and converts to BGRA. One thread (the
// Viewer's video thread) owns it with its decoder and converter. Malformed input
// raises std::runtime_error with the designed text and ends the stream.
class VideoFrameReceiver {
 public:
  // logger may be empty.
  explicit VideoFrameReceiver(std::shared_ptr<BufferedLogger> logger);
  ~VideoFrameReceiver();
  VideoFrameReceiver(const VideoFrameReceiver&) = delete;
  VideoFrameReceiver& operator=(const VideoFrameReceiver&) = delete;

  // A picture when this frame completed one, otherwise nothing.
  std::shared_ptr<const BgraImage> consume(const wire::Frame& frame);

 private:
  using Clock = std::chrono::steady_clock;

  void log(LogLevel level, std::string text) const;
  void acceptConfiguration(const std::vector<std::uint8_t>& payload);
  std::shared_ptr<const BgraImage> acceptVideoFrame(const std::vector<std::uint8_t>& payload);
  std::unique_ptr<H264Decoder> makeDecoder() const;
  void logStatisticsWhenDue();

  std::shared_ptr<BufferedLogger> logger_;
  std::unique_ptr<H264Decoder> decoder_;
  ColorConverter converter_;
  BgraImagePool pool_;
  std::vector<std::uint8_t> configuration_;
  std::uint64_t previousSequence_ = 0;
  std::uint64_t previousPtsNs_ = 0;
  bool havePrevious_ = false;
  bool needIdr_ = false;
  bool firstImageLogged_ = false;
  std::uint32_t previousWidth_ = 0;
  std::uint32_t previousHeight_ = 0;

  Clock::time_point windowStart_;
  std::uint64_t decodeCount_ = 0;
  double decodeTotalMs_ = 0;
  double decodeMaxMs_ = 0;
  std::uint64_t convertCount_ = 0;
  double convertTotalMs_ = 0;
  double convertMaxMs_ = 0;
};

}  // namespace lumaro::remote
