/*
 * Checks SupervisorSchedule against tables of turns: each case adds its intervals and compares the
 * indices that takeDue returns at each time with the expected list. A second test runs real
 * actions to check their order, the time they are given, and that a throwing action ends the turn.
 */
#include "session/supervisor_schedule.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace lumaro::remote {
namespace {

struct Turn {
  std::int64_t nowMs;
  std::vector<std::size_t> due;
};

// Worked case from the first table: the interval-100 entry runs at 100 and is next due at 200, so
// the turn at 499 runs it and moves it to 599; turns at 500 and 598 skip it and 599 runs it. In
// the third table the entry added second runs at -7, is due at 993, and runs once only at the
// first 993 turn.
TEST(SupervisorScheduleTest, EachEntryIsDueOnTheFirstTurnThenOnceItsIntervalHasPassed) {
  struct Case {
    const char* name;
    std::vector<std::int64_t> intervalsMs;
    std::vector<Turn> turns;
  };
  // The Host's entries in the order the session adds them: Ping (every turn), desktop
  // check, cursor poll, re-pin; the Viewer's: Ping and re-pin.
  const Case cases[] = {
      {"the Host's duties on frequent turns",
       {0, 500, 100, 1000},
       {{0, {0, 1, 2, 3}},
        {5, {0}},
        {99, {0}},
        {100, {0, 2}},
        {499, {0, 2}},
        {500, {0, 1}},
        {598, {0}},
        {599, {0, 2}},
        {1000, {0, 1, 2, 3}},
        {1999, {0, 1, 2}},
        {2000, {0, 3}}}},
      {"a late turn runs each entry once and counts the next interval from itself",
       {100, 1000},
       {{0, {0, 1}}, {2500, {0, 1}}, {2599, {}}, {2600, {0}}, {3499, {0}}, {3500, {1}}}},
      {"the Viewer's duties from a clock that does not start at 0",
       {0, 1000},
       {{-7, {0, 1}}, {992, {0}}, {993, {0, 1}}, {993, {0}}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SupervisorSchedule schedule;
    for (const std::int64_t interval : c.intervalsMs) schedule.add(interval, [](std::int64_t) {});
    for (const Turn& turn : c.turns) {
      SCOPED_TRACE("at " + std::to_string(turn.nowMs) + " ms");
      EXPECT_EQ(schedule.takeDue(turn.nowMs), turn.due);
    }
  }
}

TEST(SupervisorScheduleTest, DueActionsRunInTheOrderAddedWithTheTurnsTimeAndARaiseEndsTheTurn) {
  SupervisorSchedule schedule;
  std::vector<std::pair<std::string, std::int64_t>> runs;
  schedule.add(0, [&](std::int64_t now) { runs.emplace_back("ping", now); });
  schedule.add(500, [&](std::int64_t now) {
    runs.emplace_back("desktop", now);
    if (now >= 500) throw std::runtime_error("Desktop locked or protected; session stopped");
  });
  schedule.add(1000, [&](std::int64_t now) { runs.emplace_back("pin", now); });

  schedule.runDue(40);
  EXPECT_EQ(runs, (std::vector<std::pair<std::string, std::int64_t>>{
                      {"ping", 40}, {"desktop", 40}, {"pin", 40}}));
  runs.clear();
  // At 1040 ping and desktop run and desktop throws; pin is due too (1000 ≤ 1040) but is skipped,
  // though takeDue has already moved it to 2040.
  EXPECT_THROW(schedule.runDue(1040), std::runtime_error);
  EXPECT_EQ(runs,
            (std::vector<std::pair<std::string, std::int64_t>>{{"ping", 1040}, {"desktop", 1040}}));
}

}  // namespace
}  // namespace lumaro::remote
