/*
 * Keeps entries of interval, action and next due time. takeDue moves each due entry's next time to
 * nowMs plus its interval and returns their indices, and runDue then runs them in order of add.
 * Since every due entry is rescheduled first, an action that throws leaves the later ones
 * rescheduled but not run that turn.
 */
#include "session/supervisor_schedule.h"

#include <utility>

namespace lumaro::remote {

void SupervisorSchedule::add(std::int64_t intervalMs, Action action) {
  entries_.push_back(Entry{intervalMs, std::move(action)});
}

std::vector<std::size_t> SupervisorSchedule::takeDue(std::int64_t nowMs) {
  std::vector<std::size_t> due;
  for (std::size_t i = 0; i < entries_.size(); ++i) {
    Entry& entry = entries_[i];
    if (nowMs < entry.nextMs) continue;
    entry.nextMs = nowMs + entry.intervalMs;
    due.push_back(i);
  }
  return due;
}

void SupervisorSchedule::runDue(std::int64_t nowMs) {
  for (const std::size_t index : takeDue(nowMs)) entries_[index].action(nowMs);
}

}  // namespace lumaro::remote
