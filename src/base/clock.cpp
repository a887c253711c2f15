/*
 * Supplies the shared steady clock: now reads std::chrono::steady_clock, and sleepUntil passes the
 * deadline and stop token to base::sleepUntil.
 */
#include "base/clock.h"

#include "base/stop_aware_sleep.h"

namespace lumaro::remote::base {
namespace {

class SteadyClock final : public Clock {
 public:
  TimePoint now() const override { return std::chrono::steady_clock::now(); }

  void sleepUntil(TimePoint deadline, const std::stop_token& stop) override {
    base::sleepUntil(deadline, stop);
  }
};

}  // namespace

std::shared_ptr<Clock> steadyClock() {
  // A function-local static is created once, thread-safely, so every caller gets the same
  // instance.
  static const std::shared_ptr<Clock> clock = std::make_shared<SteadyClock>();
  return clock;
}

}  // namespace lumaro::remote::base
