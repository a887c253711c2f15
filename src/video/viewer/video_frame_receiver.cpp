/*
 * Turns the frames read from the Viewer's video connection into BGRA pictures. consume routes
 * configuration frames to acceptConfiguration, which builds a decoder from the parameter sets.
 * Video frames go to acceptVideoFrame, which parses the packet, checks its key-frame flag against
 * the H.264 content, tracks sequence and time, then decodes and converts through a pooled buffer.
 * Calls share the stored configuration, the current decoder (dropped on a sequence gap and rebuilt
 * lazily), the need-IDR flag, and timing counters that logStatisticsWhenDue reports and clears
 * every five seconds. Any broken rule throws std::runtime_error.
 */
#include "video/viewer/video_frame_receiver.h"

#include <algorithm>
#include <cstdio>
#include <limits>
#include <stdexcept>
#include <string>
#include <string_view>

#include "video/access_unit_normalizer.h"
#include "wire/message_type.h"
#include "wire/video_frame_packet.h"

namespace lumaro::remote {
namespace {

constexpr std::size_t kMaxConfigurationBytes = 65'536;
constexpr auto kStatisticsWindow = std::chrono::seconds(5);
// Converter lines beginning with this text are logged as warnings, all others as info.
constexpr std::string_view kFallbackPrefix = "Color conversion: CPU fallback";

std::string sixDecimals(double value) {
  char text[64];
  // %f prints six decimals, so 2.5 becomes "2.500000".
  std::snprintf(text, sizeof text, "%f", value);
  return text;
}

double average(double total, std::uint64_t count) {
  // A count of zero divides by one, so an empty window averages 0 instead of NaN.
  return total / static_cast<double>(std::max<std::uint64_t>(count, 1));
}

}  // namespace

VideoFrameReceiver::VideoFrameReceiver(std::shared_ptr<BufferedLogger> logger)
    : logger_(std::move(logger)),
      converter_(ColorConversionMode::Automatic,
                 [weak = std::weak_ptr<BufferedLogger>(logger_)](const std::string& line) {
                   // The converter's callback holds the logger weakly, so it never keeps it alive.
                   // With an empty logger_, lock() fails and the line is dropped.
                   if (auto strong = weak.lock()) {
                     const bool fallback = std::string_view(line).starts_with(kFallbackPrefix);
                     strong->log(LogCategory::ImageStream,
                                 fallback ? LogLevel::Warning : LogLevel::Info, line);
                   }
                 }),
      windowStart_(Clock::now()) {}

VideoFrameReceiver::~VideoFrameReceiver() = default;

void VideoFrameReceiver::log(LogLevel level, std::string text) const {
  if (logger_) logger_->log(LogCategory::ImageStream, level, std::move(text));
}

std::unique_ptr<H264Decoder> VideoFrameReceiver::makeDecoder() const {
  // Each decoder's callback keeps its own copy of the logger pointer and logs at info.
  return std::make_unique<H264Decoder>([logger = logger_](const std::string& line) {
    if (logger) logger->log(LogCategory::ImageStream, LogLevel::Info, line);
  });
}

std::shared_ptr<const BgraImage> VideoFrameReceiver::consume(const wire::Frame& frame) {
  if (frame.is(wire::MessageType::VideoConfiguration)) {
    acceptConfiguration(frame.payload);
    return nullptr;
  }
  // A video frame before any configuration has been stored falls through to the throw below, like
  // any other message type.
  if (frame.is(wire::MessageType::VideoFrame) && !configuration_.empty()) {
    return acceptVideoFrame(frame.payload);
  }
  throw std::runtime_error("Unexpected video message");
}

void VideoFrameReceiver::acceptConfiguration(const std::vector<std::uint8_t>& payload) {
  // Accepts 1 to 65,536 bytes. Empty or 65,537 bytes throws.
  if (payload.empty() || payload.size() > kMaxConfigurationBytes) {
    throw std::runtime_error("Invalid H264 configuration size");
  }
  // An identical repeat keeps the current decoder and does not ask for a new IDR.
  if (payload == configuration_) return;
  std::unique_ptr<H264Decoder> decoder = makeDecoder();
  // The new decoder is configured before it replaces decoder_, so if configure throws, the
  // previous decoder and configuration stay in place.
  decoder->configure(payload);
  decoder_ = std::move(decoder);
  configuration_ = payload;
  // Frames after a new configuration are dropped until the next key frame.
  needIdr_ = true;
  log(LogLevel::Info, "H.264 configuration received: bytes=" + std::to_string(payload.size()));
}

std::shared_ptr<const BgraImage> VideoFrameReceiver::acceptVideoFrame(
    const std::vector<std::uint8_t>& payload) {
  wire::VideoFramePacket packet;
  std::string error;
  if (!wire::parseVideoFrame(payload, packet, error)) throw std::runtime_error(error);

  const H264AccessUnit unit = normalizeAccessUnit(packet.data);
  // The packet's key-frame flag must match the content: an IDR must be flagged and a non-IDR must
  // not be. A unit without a picture is refused either way.
  if (!unit.hasPicture || unit.idr != packet.keyFrame) {
    throw std::runtime_error("H.264 IDR/reference violation: sequence=" +
                             std::to_string(packet.sequence));
  }
  // Built from the previous values before they are overwritten below, so warnings show both sides.
  const std::string description = "previousSequence=" + std::to_string(previousSequence_) +
                                  " receivedSequence=" + std::to_string(packet.sequence) +
                                  " previousPtsNs=" + std::to_string(previousPtsNs_) +
                                  " receivedPtsNs=" + std::to_string(packet.ptsNs);

  if (havePrevious_) {
    // A previous sequence at the maximum counts as a gap, since adding one would wrap to 0.
    // Otherwise, after 2, receiving 4 is a gap and 3 is not.
    if (previousSequence_ == std::numeric_limits<std::uint64_t>::max() ||
        packet.sequence != previousSequence_ + 1) {
      log(LogLevel::Warning, "Video sequence discontinuity; resync at IDR: " + description);
      // The decoder is discarded and rebuilt from configuration_ when the next key frame arrives.
      decoder_.reset();
      needIdr_ = true;
    }
    // Only units without B slices are checked for backwards time. The check only logs, and the
    // picture keeps its own time.
    if (!unit.hasBSlice && packet.ptsNs < previousPtsNs_) {
      log(LogLevel::Warning, "Video PTS moved backwards; re-anchor presentation: " + description);
    }
  } else {
    log(LogLevel::Info,
        "First H.264 packet: " + description + " keyFrame=" + (packet.keyFrame ? "yes" : "no"));
  }
  // Updated even for frames dropped below, so after a gap at 4 the next packet, 5, counts as
  // continuous and does not warn again.
  previousSequence_ = packet.sequence;
  previousPtsNs_ = packet.ptsNs;
  havePrevious_ = true;

  // Non-key frames are dropped while an IDR is awaited; the sequence state above has already
  // advanced.
  if (needIdr_ && !packet.keyFrame) return nullptr;
  if (!decoder_) {
    std::unique_ptr<H264Decoder> decoder = makeDecoder();
    decoder->configure(configuration_);
    decoder_ = std::move(decoder);
  }
  // Cleared only once a frame is about to be decoded, which while an IDR is pending means a key
  // frame.
  needIdr_ = false;

  const auto decodeStart = Clock::now();
  const Nv12Image picture = decoder_->decode(packet.data, packet.ptsNs);
  const double decodeMs =
      std::chrono::duration<double, std::milli>(Clock::now() - decodeStart).count();
  // Every decode is counted, even one that yields no picture, so inputFps can exceed outputFps.
  ++decodeCount_;
  decodeTotalMs_ += decodeMs;
  decodeMaxMs_ = std::max(decodeMaxMs_, decodeMs);

  std::shared_ptr<const BgraImage> image;
  // A decode may yield no picture. consume then returns nullptr, but the statistics are still
  // updated below.
  if (picture.valid) {
    const std::string resolution =
        std::to_string(picture.width) + "x" + std::to_string(picture.height);
    if (!firstImageLogged_) {
      log(LogLevel::Info,
          "First H.264 image decoded: resolution=" + resolution + " " + description);
      firstImageLogged_ = true;
    } else if (picture.width != previousWidth_ || picture.height != previousHeight_) {
      log(LogLevel::Info, "H.264 image resolution changed: resolution=" + resolution +
                              " previousResolution=" + std::to_string(previousWidth_) + "x" +
                              std::to_string(previousHeight_) + " " + description);
    }
    previousWidth_ = picture.width;
    previousHeight_ = picture.height;

    const auto convertStart = Clock::now();
    // A recycled buffer: no 8 MB of fresh pages to fault in per picture.
    std::shared_ptr<BgraImage> converted = pool_.make(picture.width, picture.height);
    converter_.convert(picture, *converted);
    const double convertMs =
        std::chrono::duration<double, std::milli>(Clock::now() - convertStart).count();
    // The image takes the decoded picture's time, not the packet's.
    converted->ptsNs = picture.ptsNs;
    ++convertCount_;
    convertTotalMs_ += convertMs;
    convertMaxMs_ = std::max(convertMaxMs_, convertMs);
    image = std::move(converted);
  }
  logStatisticsWhenDue();
  return image;
}

void VideoFrameReceiver::logStatisticsWhenDue() {
  const auto now = Clock::now();
  // Reports at most once per window of at least five seconds. The check runs only on video frames
  // that reach the decoder, so a window can run longer.
  if (now - windowStart_ < kStatisticsWindow) return;
  const double seconds = std::chrono::duration<double>(now - windowStart_).count();
  log(LogLevel::Info,
      std::string("Video processing: colorBackend=") +
          (converter_.usingGpu() ? "D3D11-MFT" : "CPU") +
          " inputFps=" + sixDecimals(static_cast<double>(decodeCount_) / seconds) +
          " outputFps=" + sixDecimals(static_cast<double>(convertCount_) / seconds) +
          " decodeAvgMs=" + sixDecimals(average(decodeTotalMs_, decodeCount_)) +
          " decodeMaxMs=" + sixDecimals(decodeMaxMs_) +
          " convertAvgMs=" + sixDecimals(average(convertTotalMs_, convertCount_)) +
          " convertMaxMs=" + sixDecimals(convertMaxMs_));
  // Starts the next window and clears every counter and maximum.
  windowStart_ = now;
  decodeCount_ = 0;
  decodeTotalMs_ = 0;
  decodeMaxMs_ = 0;
  convertCount_ = 0;
  convertTotalMs_ = 0;
  convertMaxMs_ = 0;
}

}  // namespace lumaro::remote
