/*
 * Table-driven tests of ResolveSchedule. Each case builds a fresh schedule, replays begin, end and
 * markFailed calls at the fixed instant t0, then checks what due, hasRoom, timedOut and
 * forgetUnseen report at a later time. The first table pins the order that due returns:
 * never-resolved names first in browse order, then names whose interval has passed, and failed
 * names last. The second table covers the in-flight bound, the time-out and forgetting. The last
 * test covers the bounded failure memory and what clear resets.
 */
#include "discovery/resolve_schedule.h"

#include <gtest/gtest.h>

namespace lumaro::remote {
namespace {

using namespace std::chrono_literals;
using TimePoint = ResolveSchedule::TimePoint;
using Keys = std::vector<std::string>;

// A fixed base instant away from the clock's epoch. Every case gives `now` as an offset from here,
// so 10s means exactly one interval after the begins.
const TimePoint t0 = TimePoint{} + 1000s;

TEST(ResolveScheduleTest, ChoosesTheDueNamesInOrder) {
  // Interval 10 s, time-out 3 s. Before `now`, the names in `began` started resolving at
  // t0 (and answered, unless listed in `stillResolving`), and the names in `failed`
  // failed; `held` is the pass's browsed names.
  struct Case {
    const char* name;
    Keys began;
    Keys stillResolving;
    Keys failed;
    Keys held;
    std::chrono::milliseconds now;  // after t0
    Keys expectedDue;
  };
  // Worked case "failed names go behind every other". a began and ended at t0, so it is due at 10
  // s. d was never resolved, so it leads. c and b failed, so they trail in browse order. The
  // result is d, a, c, b.
  const Case cases[] = {
      {"never resolved names are due in browse order",
       {},
       {},
       {},
       {"c", "a", "b"},
       0ms,
       {"c", "a", "b"}},
      {"a name is due again one interval after it began",
       {"a", "b"},
       {},
       {},
       {"a", "b"},
       9999ms,
       {}},
      {"due at the interval", {"a"}, {}, {}, {"a", "b"}, 10s, {"b", "a"}},
      {"a resolution in flight is never due", {"a"}, {"a"}, {}, {"a", "b"}, 10s, {"b"}},
      {"failed names go behind every other",
       {"a"},
       {},
       {"b", "c"},
       {"c", "b", "a", "d"},
       10s,
       {"d", "a", "c", "b"}},
      {"a failed name resolved before is still behind a never-failed one",
       {"b"},
       {},
       {"b"},
       {"b", "a"},
       20s,
       {"a", "b"}},
      {"names not held are not due", {}, {}, {}, {}, 0ms, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Interval 10 s, time-out 3 s and up to 32 in flight. No case begins more than two names, so
    // the bound never affects these results.
    ResolveSchedule schedule(10s, 3s, 32);
    // All begins happen before any end. A name listed in stillResolving never gets its end call,
    // so it is still in flight at `now`.
    for (const std::string& key : c.began) schedule.begin(key, t0);
    for (const std::string& key : c.began) {
      if (std::find(c.stillResolving.begin(), c.stillResolving.end(), key) ==
          c.stillResolving.end()) {
        schedule.end(key);
      }
    }
    // Failures are marked after the begins and ends. The "resolved before" case relies on b having
    // both a finished resolution and a failure.
    for (const std::string& key : c.failed) schedule.markFailed(key);
    EXPECT_EQ(schedule.due(c.held, t0 + c.now), c.expectedDue);
  }
}

TEST(ResolveScheduleTest, BoundsTimesOutAndForgets) {
  struct Case {
    const char* name;
    std::size_t maxInFlight;
    Keys began;  // at t0, all still in flight
    Keys ended;
    std::chrono::milliseconds now;  // after t0
    Keys seen;
    bool expectedRoom;
    Keys expectedTimedOut;  // of began
    Keys expectedForgotten;
  };
  // In the forget case, a and c are missing from seen and are reported forgotten, in the order a,
  // c. Of the three begun names, c has ended and a is forgotten, so b is the only one still
  // counted in flight and a bound of 2 has room. The 2999ms and 3s cases show the time-out is
  // reached at exactly 3 s.
  const Case cases[] = {
      {"room below the bound", 2, {"a"}, {}, 2999ms, {"a"}, true, {}, {}},
      {"no room at the bound", 2, {"a", "b"}, {}, 0ms, {"a", "b"}, false, {}, {}},
      {"an ended resolution frees its place", 2, {"a", "b"}, {"b"}, 0ms, {"a", "b"}, true, {}, {}},
      {"timed out at the deadline", 4, {"a", "b"}, {"b"}, 3s, {"a", "b"}, true, {"a"}, {}},
      {"unseen names are forgotten with their resolution",
       2,
       {"a", "b", "c"},
       {"c"},
       0ms,
       {"b"},
       true,
       {},
       {"a", "c"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ResolveSchedule schedule(10s, 3s, c.maxInFlight);
    for (const std::string& key : c.began) schedule.begin(key, t0);
    for (const std::string& key : c.ended) schedule.end(key);
    const std::set<std::string> seen(c.seen.begin(), c.seen.end());
    // forgetUnseen runs first, so hasRoom and timedOut see the schedule after forgetting.
    EXPECT_EQ(schedule.forgetUnseen(seen), c.expectedForgotten);
    EXPECT_EQ(schedule.hasRoom(), c.expectedRoom);
    Keys timedOut;
    // Only names from began are probed. An ended name such as b in "timed out at the deadline"
    // must not report a time-out, even at the deadline.
    for (const std::string& key : c.began) {
      if (schedule.timedOut(key, t0 + c.now)) timedOut.push_back(key);
    }
    EXPECT_EQ(timedOut, c.expectedTimedOut);
    // A forgotten name is due at once when it comes back.
    for (const std::string& key : c.expectedForgotten) {
      // These names were begun at t0 and `now` is still t0, yet each is due again, so forgetting
      // drops the interval wait along with the record.
      EXPECT_EQ(schedule.due({key}, t0 + c.now), Keys{key});
    }
  }
}

TEST(ResolveScheduleTest, TheMemoryOfFailuresIsBoundedAndCleared) {
  ResolveSchedule schedule(10s, 3s, 32);
  // Fills the failure memory exactly to kMaxFailedRemembered. One more markFailed then empties it
  // and keeps only the new name, instead of evicting a single old entry.
  for (std::size_t i = 0; i < ResolveSchedule::kMaxFailedRemembered; ++i) {
    schedule.markFailed("name" + std::to_string(i));
  }
  EXPECT_EQ(schedule.failedNames().size(), ResolveSchedule::kMaxFailedRemembered);
  schedule.markFailed("one more");  // starts over
  EXPECT_EQ(schedule.failedNames(), std::set<std::string>{"one more"});
  // clear drops the begin record as well as the failures, so a is due at t0 itself rather than 10
  // s later.
  schedule.begin("a", t0);
  schedule.clear();
  EXPECT_TRUE(schedule.failedNames().empty());
  EXPECT_EQ(schedule.due({"a"}, t0), Keys{"a"});
}

}  // namespace
}  // namespace lumaro::remote
