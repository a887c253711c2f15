#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "video/viewer/bgra_image.h"

namespace lumaro::remote {

class BufferedLogger;

// What the Viewer window reads from each status copy for its statistics.
struct PresentationStatus {
  std::uint64_t decodedFrames = 0;
  std::uint64_t decodedPtsNs = 0;
  std::uint64_t queuedImages = 0;
  std::uint64_t stallRecoveries = 0;
  // PTS of the status's image; 0 when there is none.
  std::uint64_t imagePtsNs = 0;
};

// The Viewer window's presentation statistics: painted frames and paint times,
// a progress line every 5 seconds and a line for each stall recovery of the
// presentation queue. Lives with the window and is used only on its UI thread.
class ViewerWindowStats {
 public:
  static constexpr std::int64_t kReportIntervalNs = 5'000'000'000;

  // rendererName appears in the progress line (the renderer the window uses);
  // createdNs is the window's creation time on the steady clock, so the first
  // progress line comes 5 seconds after it.
  ViewerWindowStats(std::string rendererName, std::int64_t createdNs);

  // A paint that presented `image`: counted, with its duration in milliseconds,
  // only when it is a different image object from the last one counted. A
  // duration that is negative or not finite counts as 0.
  void recordPaint(const std::shared_ptr<const BgraImage>& image, double paintMs);

  // Each tick: the stall line (ImageStream, warning) when the queue's stall count
  // changed, then, once 5 s passed since the last report, the progress line
  // (ImageStream, info) and a fresh interval. logger may be null: the lines are
  // then not written but the interval still restarts.
  void tick(const PresentationStatus& status, bool minimized, std::int64_t nowNs,
            BufferedLogger* logger);

 private:
  std::string rendererName_;
  std::int64_t lastReportNs_;
  std::uint64_t decodedAtLastReport_ = 0;
  std::uint32_t paintedCount_ = 0;
  double paintTotalMs_ = 0;
  double paintMaxMs_ = 0;
  std::uint64_t lastStallCount_ = 0;
  std::shared_ptr<const BgraImage> lastPainted_;
};

}  // namespace lumaro::remote
