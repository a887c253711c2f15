#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>

#include "base/clock.h"

namespace lumaro::remote::base {

// A clock for tests: time stands still until the test moves it, and a sleep returns at
// once without moving it (it only counts), so a loop under test sees exactly the times
// the test sets. Any thread may read or move it.
class ManualClock final : public Clock {
 public:
  explicit ManualClock(TimePoint start = TimePoint{}) : nanoseconds_(nanosecondsOf(start)) {}

  TimePoint now() const override {
    return TimePoint(std::chrono::nanoseconds(nanoseconds_.load()));
  }
  void sleepUntil(TimePoint /*deadline*/, const std::stop_token& /*stop*/) override { ++sleeps_; }

  void set(TimePoint time) { nanoseconds_.store(nanosecondsOf(time)); }
  void advance(std::chrono::nanoseconds by) { nanoseconds_.fetch_add(by.count()); }
  // How many sleeps the code under test asked for.
  std::uint64_t sleeps() const { return sleeps_.load(); }

 private:
  std::atomic<std::int64_t> nanoseconds_;
  std::atomic<std::uint64_t> sleeps_{0};
};

}  // namespace lumaro::remote::base
