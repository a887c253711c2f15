#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>

#include "video/viewer/adaptive_delay.h"
#include "video/viewer/bgra_image.h"

namespace lumaro::remote {

// Schedules decoded images on the Viewer's steady clock by their presentation
// time, so that pictures keep the Host's spacing behind a steady 50 ms delay
// instead of arriving in network bursts. The decoded-frame callback pushes; the
// window's tick and the status document take the image due now.
//
// The clock is anchored so that the fastest image since the last re-base waits
// exactly 50 ms after its arrival: an image that would wait longer moves the
// anchor (and every waiting image) earlier. Continuity breaks (PTS going
// backwards or jumping more than 1 s, a new image size, a schedule drifting
// outside [now - 84 ms, now + 1 s]) drop the waiting images and show the new one
// 50 ms later; when nothing became due for 500 ms while images wait, the newest
// is shown at once and the clock restarts. At most five images wait; older ones
// are dropped, never blocked on.
//
// In the adaptive (low-latency) mode the delay is not a fixed 50 ms but follows
// how late images arrive behind the fastest one (see AdaptiveDelay); it starts at
// 50 ms after each re-base.
//
// Not thread-safe: one per Viewer session, always used under the session's mutex.
// Times are steady-clock nanoseconds passed in by the caller.
class PresentationQueue {
 public:
  using Image = std::shared_ptr<const BgraImage>;

  static constexpr std::size_t kMaxImages = 5;
  static constexpr std::int64_t kDelayNs = 50'000'000;
  static constexpr std::int64_t kLateLimitNs = 84'000'000;
  static constexpr std::int64_t kAheadLimitNs = 1'000'000'000;
  static constexpr std::uint64_t kPtsJumpLimitNs = 1'000'000'000;
  static constexpr std::int64_t kStallNs = 500'000'000;

  // Schedules one image; an empty reference is ignored.
  void push(Image image, std::int64_t nowNs);

  // The image to show now: the newest one that became due, else the one shown
  // before; empty until the first image is due.
  Image take(std::int64_t nowNs);

  // When the oldest waiting image becomes due; nothing when none waits. A UI that
  // wakes then shows each image on time without polling.
  std::optional<std::int64_t> nextDueNs() const;

  // Fixed 50 ms delay (false, the default) or the low-latency adaptive one.
  void setAdaptiveDelay(bool adaptive);
  // The delay now applied after the fastest image's arrival.
  std::int64_t delayNs() const { return delayNs_; }

  // The image the last take returned; empty before the first one and after reset.
  const Image& shown() const { return current_; }
  // Images waiting to become due.
  std::size_t size() const { return entries_.size(); }
  std::uint64_t stallRecoveries() const { return stallRecoveries_; }

  // Back to the state before the first push (end of a Viewer session).
  void reset();

 private:
  struct Entry {
    // When the image would be shown with no delay: its arrival, or earlier when it
    // came slower than the fastest image. Due at readyNs + delayNs_.
    std::int64_t readyNs;
    Image image;
  };

  void rebase(std::uint64_t pts, std::int64_t nowNs);

  std::deque<Entry> entries_;
  Image current_;
  std::int64_t baseReadyNs_ = 0;  // the ready time of basePts_
  std::uint64_t basePts_ = 0;
  std::uint64_t lastPts_ = 0;
  std::uint32_t lastWidth_ = 0;
  std::uint32_t lastHeight_ = 0;
  std::int64_t lastProgressNs_ = 0;
  std::uint64_t stallRecoveries_ = 0;
  bool clockSet_ = false;
  bool adaptive_ = false;
  std::int64_t delayNs_ = kDelayNs;
  AdaptiveDelay adaptiveDelay_{kDelayNs};
};

// How old the shown image is, in milliseconds: from its capture on the Host (its
// PTS, nanoseconds of the Host's steady clock) to now on the Viewer, bridged by
// the Host clock of the last Ping received (milliseconds of the same Host clock)
// and the local steady time that Ping arrived:
//   (hostClock - pts) + (now - arrival)
// The Ping token counts milliseconds and the PTS nanoseconds, so the token is
// scaled to nanoseconds before the difference. Computed in double precision, so
// no combination of values overflows; the result is always finite.
double displayLatencyMs(std::uint64_t hostClockMs, std::int64_t pingArrivalNs, std::uint64_t ptsNs,
                        std::int64_t nowNs);

}  // namespace lumaro::remote
