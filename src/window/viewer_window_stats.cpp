#include "window/viewer_window_stats.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <utility>

#include "logging/buffered_logger.h"

namespace lumaro::remote {
namespace {

// What "%f" writes in the C locale: fixed notation, six digits after the point.
// printf would follow the program's LC_NUMERIC and could write a comma.
std::string fixedSixDigits(double value) {
  char text[512];  // the largest double in fixed notation fits
  const auto result = std::to_chars(text, text + sizeof text, value, std::chars_format::fixed, 6);
  return std::string(text, result.ptr);
}

}  // namespace

ViewerWindowStats::ViewerWindowStats(std::string rendererName, std::int64_t createdNs)
    : rendererName_(std::move(rendererName)), lastReportNs_(createdNs) {}

void ViewerWindowStats::recordPaint(const std::shared_ptr<const BgraImage>& image, double paintMs) {
  if (!image || image == lastPainted_) return;
  lastPainted_ = image;
  const double ms = std::isfinite(paintMs) && paintMs > 0 ? paintMs : 0.0;
  ++paintedCount_;
  paintTotalMs_ += ms;
  paintMaxMs_ = std::max(paintMaxMs_, ms);
}

void ViewerWindowStats::tick(const PresentationStatus& status, bool minimized, std::int64_t nowNs,
                             BufferedLogger* logger) {
  if (status.stallRecoveries != lastStallCount_) {
    if (logger != nullptr) {
      logger->log(LogCategory::ImageStream, LogLevel::Warning,
                  "Presentation stall recovered from decoded frame: count=" +
                      std::to_string(status.stallRecoveries) +
                      " ptsNs=" + std::to_string(status.imagePtsNs));
    }
    lastStallCount_ = status.stallRecoveries;
  }

  // In double precision, so that no pair of clock values overflows.
  const double elapsedSeconds =
      (static_cast<double>(nowNs) - static_cast<double>(lastReportNs_)) / 1e9;
  if (elapsedSeconds < 5.0) return;
  const std::uint64_t decoded = status.decodedFrames;
  if (logger != nullptr) {
    // A decoded count below the last report means the count started again.
    const std::uint64_t sinceReport =
        decoded >= decodedAtLastReport_ ? decoded - decodedAtLastReport_ : decoded;
    const std::uint64_t paintedPts = lastPainted_ ? lastPainted_->ptsNs : 0;
    const double paintAvgMs =
        paintTotalMs_ / static_cast<double>(std::max<std::uint32_t>(paintedCount_, 1));
    logger->log(LogCategory::ImageStream, LogLevel::Info,
                "Viewer progress: renderer=" + rendererName_ + " decoded=" +
                    std::to_string(decoded) + " decodedSinceReport=" + std::to_string(sinceReport) +
                    " paintedFps=" + fixedSixDigits(paintedCount_ / elapsedSeconds) +
                    " queued=" + std::to_string(status.queuedImages) +
                    " decodedPtsNs=" + std::to_string(status.decodedPtsNs) + " paintedPtsNs=" +
                    std::to_string(paintedPts) + " paintAvgMs=" + fixedSixDigits(paintAvgMs) +
                    " paintMaxMs=" + fixedSixDigits(paintMaxMs_) +
                    " minimized=" + (minimized ? "yes" : "no"));
  }
  lastReportNs_ = nowNs;
  decodedAtLastReport_ = decoded;
  paintedCount_ = 0;
  paintTotalMs_ = 0;
  paintMaxMs_ = 0;
}

}  // namespace lumaro::remote
