#pragma once

#include <cstdint>
#include <memory>
#include <stop_token>

#include "base/steady_time.h"

namespace lumaro::remote::base {

// A source of steady time and a stop-aware sleep on it. Logic that is driven by time
// reads only the clock it was given, so its tests drive it with a ManualClock instead of
// waiting. Implementations are safe to use from any thread.
class Clock {
 public:
  using TimePoint = SteadyTime;

  virtual ~Clock() = default;

  virtual TimePoint now() const = 0;

  // Returns at the deadline (at once when it has passed) or as soon as stop is
  // requested, whichever comes first.
  virtual void sleepUntil(TimePoint deadline, const std::stop_token& stop) = 0;

  // now() as nanoseconds since the clock's start.
  std::int64_t nowNs() const { return nanosecondsOf(now()); }
};

// The machine's steady clock (stateless; the same object every call). Any thread.
std::shared_ptr<Clock> steadyClock();

}  // namespace lumaro::remote::base
