#pragma once

#include <cstdint>
#include <deque>

namespace lumaro::remote {

// The presentation delay of the low-latency mode: how much later than the fastest
// image the images of the last two seconds arrived (their 95th percentile) plus 2 ms,
// followed at no more than 100 ms per second, so one late burst does not jerk the
// picture, and never below 0.
//
// Each arrival is given as its "arrival offset" (arrival time minus the image's
// distance in PTS from the clock's base) together with the offset of the fastest image
// so far: the fastest image can change after earlier arrivals were recorded, and their
// lateness is measured against the fastest one known now.
//
// Not thread-safe; times are steady-clock nanoseconds passed in by the caller.
class AdaptiveDelay {
 public:
  static constexpr std::int64_t kWindowNs = 2'000'000'000;
  static constexpr std::int64_t kMarginNs = 2'000'000;
  static constexpr std::int64_t kSlewPerSecondNs = 100'000'000;

  explicit AdaptiveDelay(std::int64_t startDelayNs) : delayNs_(startDelayNs) {}

  void add(std::int64_t arrivalOffsetNs, std::int64_t fastestOffsetNs, std::int64_t nowNs);
  std::int64_t delayNs() const { return delayNs_; }
  // Forgets the arrivals (a new clock) and starts again from startDelayNs.
  void reset(std::int64_t startDelayNs);

 private:
  struct Arrival {
    std::int64_t atNs;
    std::int64_t offsetNs;
  };

  std::deque<Arrival> arrivals_;
  std::int64_t delayNs_;
  std::int64_t lastChangeNs_ = 0;
  bool changed_ = false;
};

}  // namespace lumaro::remote
