/*
 * Keeps the resolve timing the header describes in three containers keyed by name: the next due
 * time, the deadline of a resolution in flight, and the names that failed. due() only reads them;
 * begin(), end(), forgetUnseen(), markFailed() and clear() change them.
 */
#include "discovery/resolve_schedule.h"

#include <algorithm>
#include <utility>

namespace lumaro::remote {
namespace {

// Sorting weight that puts a name that failed before behind every other due name.
constexpr auto kFailedPenalty = std::chrono::hours(24 * 365);

}  // namespace

ResolveSchedule::ResolveSchedule(std::chrono::milliseconds interval,
                                 std::chrono::milliseconds timeout, std::size_t maxInFlight)
    : interval_(interval), timeout_(timeout), maxInFlight_(maxInFlight) {}

std::vector<std::string> ResolveSchedule::due(const std::vector<std::string>& held,
                                              TimePoint now) const {
  std::vector<std::pair<TimePoint, std::string>> due;
  for (const std::string& key : held) {
    const auto next = nextResolve_.find(key);
    // A name whose next time is at or before now is due.
    if (next != nextResolve_.end() && next->second > now) continue;
    if (inFlight_.contains(key)) continue;
    // A name never resolved weighs the clock's zero, ahead of any name with a recorded time.
    due.emplace_back(next == nextResolve_.end() ? TimePoint{} : next->second, key);
    // The penalty pushes a failed name back by a year: one due at 1000 s weighs 1000 s plus a
    // year, behind a healthy name due at 5000 s.
    if (failed_.contains(key)) due.back().first += kFailedPenalty;
  }
  // The stable sort keeps browse order among equal weights, such as several names never resolved.
  std::stable_sort(due.begin(), due.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<std::string> keys;
  keys.reserve(due.size());
  for (auto& [dueAt, key] : due) keys.push_back(std::move(key));
  return keys;
}

void ResolveSchedule::begin(const std::string& key, TimePoint now) {
  nextResolve_[key] = now + interval_;
  inFlight_[key] = now + timeout_;
}

bool ResolveSchedule::timedOut(const std::string& key, TimePoint now) const {
  const auto found = inFlight_.find(key);
  return found != inFlight_.end() && now >= found->second;
}

void ResolveSchedule::end(const std::string& key) { inFlight_.erase(key); }

std::vector<std::string> ResolveSchedule::forgetUnseen(const std::set<std::string>& seen) {
  std::vector<std::string> gone;
  // Only names begun at least once are in nextResolve_, so a name that was never begun is never
  // reported gone.
  for (auto it = nextResolve_.begin(); it != nextResolve_.end();) {
    if (seen.contains(it->first)) {
      ++it;
      continue;
    }
    inFlight_.erase(it->first);
    gone.push_back(it->first);
    it = nextResolve_.erase(it);
  }
  return gone;
}

void ResolveSchedule::markFailed(const std::string& key) {
  // Reaching the bound drops every remembered failure at once, not the oldest, so the set never
  // holds more than kMaxFailedRemembered names.
  if (failed_.size() >= kMaxFailedRemembered) failed_.clear();
  failed_.insert(key);
}

void ResolveSchedule::clear() {
  nextResolve_.clear();
  inFlight_.clear();
  failed_.clear();
}

}  // namespace lumaro::remote
