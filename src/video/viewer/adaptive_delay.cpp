#include "video/viewer/adaptive_delay.h"

#include <algorithm>
#include <vector>

namespace lumaro::remote {

void AdaptiveDelay::add(std::int64_t arrivalOffsetNs, std::int64_t fastestOffsetNs,
                        std::int64_t nowNs) {
  arrivals_.push_back(Arrival{nowNs, arrivalOffsetNs});
  while (nowNs - arrivals_.front().atNs > kWindowNs) arrivals_.pop_front();

  std::vector<std::int64_t> late;
  late.reserve(arrivals_.size());
  for (const Arrival& a : arrivals_)
    late.push_back(std::max<std::int64_t>(0, a.offsetNs - fastestOffsetNs));
  // Nearest rank: the smallest lateness that at least 95% of the arrivals do not pass.
  const std::size_t rank = (late.size() * 95 + 99) / 100;
  std::nth_element(late.begin(), late.begin() + static_cast<std::ptrdiff_t>(rank - 1), late.end());
  const std::int64_t wanted = late[rank - 1] + kMarginNs;

  // The first arrival only starts the slew clock.
  const std::int64_t allowed =
      changed_ ? (nowNs - lastChangeNs_) * (kSlewPerSecondNs / 1'000'000) / 1'000 : 0;
  lastChangeNs_ = nowNs;
  changed_ = true;
  delayNs_ = std::max<std::int64_t>(0, std::clamp(wanted, delayNs_ - allowed, delayNs_ + allowed));
}

void AdaptiveDelay::reset(std::int64_t startDelayNs) {
  arrivals_.clear();
  delayNs_ = startDelayNs;
  changed_ = false;
}

}  // namespace lumaro::remote
