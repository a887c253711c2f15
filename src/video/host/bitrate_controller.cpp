/*
 * Turns one timing sample per call into an encoder bitrate, judging at most once a second. A bad
 * sample cuts the rate to 80 % at once. Only four good samples in a row raise it by 10 %, and a
 * middle sample restarts that streak.
 */
#include "video/host/bitrate_controller.h"

#include <algorithm>
#include <cmath>

namespace lumaro::remote {

BitrateController::BitrateController(std::uint32_t initialBitrate)
    : bitrate_(std::clamp(initialBitrate, kMinBitrate, kMaxBitrate)) {}

std::uint32_t BitrateController::update(std::int64_t nowMs, const FrameTimings& t) {
  // Samples within 999 ms of the last evaluation are ignored, so calls at 0 and 999 count once but
  // 0 and 1000 twice.
  if (evaluated_ && nowMs - lastEvaluationMs_ <= 999) {
    return bitrate_;
  }
  evaluated_ = true;
  lastEvaluationMs_ = nowMs;

  const bool finite = std::isfinite(t.extraMs) && std::isfinite(t.frameMs) &&
                      std::isfinite(t.sendMs) && std::isfinite(t.rttMs);
  const bool bad = !finite || t.frameCount >= 2 || t.extraMs > 80 || t.frameMs > 150 ||
                   t.sendMs > 80 || t.rttMs > 180;
  if (bad) {
    goodCount_ = 0;
    // 64-bit intermediate: the product of a 32-bit rate and 8 can exceed 32 bits.
    const auto lowered = static_cast<std::uint32_t>(std::uint64_t{bitrate_} * 8 / 10);
    bitrate_ = std::max(kMinBitrate, lowered);
    return bitrate_;
  }
  const bool good = t.extraMs < 25 && t.frameMs < 80 && t.sendMs < 35 && t.rttMs < 80;
  if (!good) {
    goodCount_ = 0;
    return bitrate_;
  }
  // Example: 6,000,000 becomes 6,600,000 on the fourth good second; from 11,500,000 the 12,650,000
  // is capped at 12,000,000.
  if (++goodCount_ >= 4) {
    goodCount_ = 0;
    const auto raised = static_cast<std::uint32_t>(std::uint64_t{bitrate_} * 11 / 10);
    bitrate_ = std::min(kMaxBitrate, raised);
  }
  return bitrate_;
}

}  // namespace lumaro::remote
