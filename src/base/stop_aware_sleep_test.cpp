/*
 * Tests the stop-aware sleeps against a std::stop_source: a past or present deadline returns true
 * at once, a stop requested before or during the wait returns false, and a token without a source
 * sleeps until its deadline.
 */
#include "base/stop_aware_sleep.h"

#include <gtest/gtest.h>

#include <thread>

namespace lumaro::remote::base {
namespace {

using namespace std::chrono_literals;

TEST(StopAwareSleep, ReturnsAtOnceWhenTheDeadlineHasPassedOrStopIsRequested) {
  struct Case {
    const char* name;
    std::chrono::nanoseconds fromNow;
    bool stopFirst;
    bool reachedDeadline;
  };
  // Where a stop and a passed deadline coincide, the stop wins and both calls return false.
  const Case cases[] = {
      {"deadline passed", -1s, false, true},
      {"deadline now", 0s, false, true},
      // An hour away: only the stop can end it, so the test finishing proves it did.
      {"stopped before", 1h, true, false},
      {"stopped and passed", -1s, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::stop_source stop;
    if (c.stopFirst) stop.request_stop();
    EXPECT_EQ(sleepUntil(std::chrono::steady_clock::now() + c.fromNow, stop.get_token()),
              c.reachedDeadline);
    EXPECT_EQ(sleepFor(c.fromNow, stop.get_token()), c.reachedDeadline);
  }
}

TEST(StopAwareSleep, AStopFromAnotherThreadEndsAnHourLongSleep) {
  std::stop_source stop;
  // The stop may land before or during the sleep; either must end it, and the jthread joins at
  // scope exit.
  std::jthread stopper([&] { stop.request_stop(); });
  EXPECT_FALSE(sleepFor(1h, stop.get_token()));
}

TEST(StopAwareSleep, SleepUntilStoppedEndsWithTheStop) {
  struct Case {
    const char* name;
    bool stopFirst;
  };
  const Case cases[] = {{"stopped before", true}, {"stopped by another thread", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::stop_source stop;
    if (c.stopFirst) stop.request_stop();
    std::jthread stopper([&] { stop.request_stop(); });
    sleepUntilStopped(stop.get_token());
    EXPECT_TRUE(stop.stop_requested());
  }
}

TEST(StopAwareSleep, ATokenWithoutSourceSleepsUntilTheDeadline) {
  const SteadyTime deadline = std::chrono::steady_clock::now() + 2ms;
  // A default token can never be stopped, so only the 2 ms deadline ends the wait.
  EXPECT_TRUE(sleepUntil(deadline, std::stop_token{}));
  EXPECT_GE(std::chrono::steady_clock::now(), deadline);
}

}  // namespace
}  // namespace lumaro::remote::base
