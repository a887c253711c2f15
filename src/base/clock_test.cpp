#include "base/clock.h"

#include <gtest/gtest.h>

#include "base/manual_clock.h"

namespace lumaro::remote::base {
namespace {

using namespace std::chrono_literals;

TEST(ManualClock, MovesOnlyWhenTheTestMovesIt) {
  struct Case {
    const char* name;
    std::chrono::nanoseconds advance;
    std::int64_t set;  // ns since the start; -1: not set
    std::int64_t expectedNs;
  };
  // Each case starts from the previous one's time.
  const Case cases[] = {
      {"start", 0ns, -1, 1'000},
      {"advanced", 100ms, -1, 100'001'000},
      {"set", 0ns, 5'000'000'000, 5'000'000'000},
      {"set then advanced", 1ns, 7, 8},
  };
  ManualClock clock(Clock::TimePoint(1'000ns));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.set >= 0) clock.set(Clock::TimePoint(std::chrono::nanoseconds(c.set)));
    clock.advance(c.advance);
    EXPECT_EQ(clock.nowNs(), c.expectedNs);
    // A sleep neither waits nor moves the time; it only counts.
    const std::uint64_t sleepsBefore = clock.sleeps();
    clock.sleepUntil(clock.now() + 1h, std::stop_token{});
    EXPECT_EQ(clock.nowNs(), c.expectedNs);
    EXPECT_EQ(clock.sleeps(), sleepsBefore + 1);
  }
}

TEST(SteadyClock, IsOneObjectThatNeverGoesBackAndSleepsUntilAStop) {
  const std::shared_ptr<Clock> clock = steadyClock();
  EXPECT_EQ(clock, steadyClock());
  const Clock::TimePoint first = clock->now();
  EXPECT_LE(first, clock->now());
  EXPECT_LE(nanosecondsOf(first), steadyNowNs());
  std::stop_source stop;
  stop.request_stop();
  clock->sleepUntil(clock->now() + 1h, stop.get_token());  // returns: the stop holds
  EXPECT_LE(steadyNowMs(), steadyNowNs() / 1'000'000);
}

}  // namespace
}  // namespace lumaro::remote::base
