#pragma once

#include <chrono>
#include <cstddef>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "base/steady_time.h"

namespace lumaro::remote {

// When each browsed name is resolved: a name is due when it was never resolved or its
// last resolution started an interval ago; the oldest due names go first (never
// resolved ones before all others, names that failed before after every other), as
// many as the in-flight bound allows; a resolution that does not answer by its
// deadline has failed. Pure logic with the time passed in (steady clock), so tests
// drive it without waiting. Not thread-safe: the discovery worker owns it.
class ResolveSchedule {
 public:
  using TimePoint = base::SteadyTime;

  // How many failed names are remembered; past this the memory starts over.
  static constexpr std::size_t kMaxFailedRemembered = 4096;

  ResolveSchedule(std::chrono::milliseconds interval, std::chrono::milliseconds timeout,
                  std::size_t maxInFlight);

  // The names of held (one pass's browsed names, in browse order) that are due at now,
  // in the order to start them; none that is in flight.
  std::vector<std::string> due(const std::vector<std::string>& held, TimePoint now) const;
  // Whether the in-flight bound leaves room for another resolution.
  bool hasRoom() const { return inFlight_.size() < maxInFlight_; }
  // The resolution of key starts at now: it is next due an interval later, and is in
  // flight until end() or its deadline.
  void begin(const std::string& key, TimePoint now);
  // Whether key's resolution is in flight and its deadline has passed at now.
  bool timedOut(const std::string& key, TimePoint now) const;
  // key's resolution answered, failed or was cancelled; it no longer counts in flight.
  void end(const std::string& key);

  // Forgets every name that was resolved once and is not in seen (their resolutions
  // end too) and returns them, in key order.
  std::vector<std::string> forgetUnseen(const std::set<std::string>& seen);

  // key's resolution or probe failed: it goes behind the names that never failed.
  void markFailed(const std::string& key);
  const std::set<std::string>& failedNames() const { return failed_; }

  // Forgets every time, resolution in flight and failure.
  void clear();

 private:
  const std::chrono::milliseconds interval_;
  const std::chrono::milliseconds timeout_;
  const std::size_t maxInFlight_;
  std::map<std::string, TimePoint> nextResolve_;
  std::map<std::string, TimePoint> inFlight_;  // key -> deadline
  // Kept across demotions (bounded) and forgotten with the table.
  std::set<std::string> failed_;
};

}  // namespace lumaro::remote
