#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <limits>
#include <vector>

namespace lumaro::remote {

// The supervisor's periodic duties as {interval, action} entries: the control session adds
// the Ping and the re-pin, each role adds its own (the Host its desktop check and cursor
// poll). Every entry is due on the first turn; after it runs, it is due again once its
// interval has passed from that turn (a late turn does not make it run twice). An interval
// of 0 runs the entry on every turn.
//
// Not thread-safe: built and run on the supervisor's thread. Times are steady-clock
// milliseconds passed in by the caller.
class SupervisorSchedule {
 public:
  using Action = std::function<void(std::int64_t nowMs)>;

  // Adds an entry; entries that are due in the same turn run in the order they were added.
  void add(std::int64_t intervalMs, Action action);

  // The indices (in the order of add) of the entries due at nowMs, each rescheduled to
  // nowMs + its interval.
  std::vector<std::size_t> takeDue(std::int64_t nowMs);
  // Runs the entries takeDue(nowMs) returns; an action that raises ends the turn with it.
  void runDue(std::int64_t nowMs);

 private:
  struct Entry {
    std::int64_t intervalMs;
    Action action;
    std::int64_t nextMs = std::numeric_limits<std::int64_t>::min();
  };

  std::vector<Entry> entries_;
};

}  // namespace lumaro::remote
