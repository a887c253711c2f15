/*
 * Keeps a bounded set of browsed names: up to kMaxHeld are held, and the rest wait in two queues,
 * untried_ for names never held and tried_ for names demoted out of held. Removing or demoting a
 * held name promotes waiting names, untried ones first. When the waiting queues are full, the
 * oldest tried name is dropped, or the oldest untried one if tried_ is empty. Every public method
 * locks mutex_, and the *Locked helpers expect it to be held already.
 */
#include "discovery/browsed_names.h"

#include <algorithm>

namespace lumaro::remote {

void BrowsedNames::add(const std::string& name) {
  // Empty names, and names longer than kMaxNameBytes, are ignored.
  if (name.empty() || name.size() > kMaxNameBytes) return;
  const std::lock_guard lock(mutex_);
  if (held_.contains(name)) return;
  if (held_.size() < kMaxHeld) {
    held_.insert(name);
    changed_ = true;
    return;
  }
  // A name that is already waiting is not queued a second time.
  if (waitingLocked(name)) return;
  evictLocked();
  untried_.push_back(name);
}

void BrowsedNames::remove(const std::string& name) {
  const std::lock_guard lock(mutex_);
  if (held_.erase(name) != 0) {
    promoteLocked();
    changed_ = true;
    return;
  }
  std::erase(untried_, name);
  std::erase(tried_, name);
}

bool BrowsedNames::demote(const std::string& name) {
  const std::lock_guard lock(mutex_);
  // A name is demoted only when a waiting name can take its place. It goes to the back of tried_,
  // behind names that have waited longer.
  if ((untried_.empty() && tried_.empty()) || !held_.contains(name)) return false;
  held_.erase(name);
  promoteLocked();
  tried_.push_back(name);
  return true;
}

std::vector<std::string> BrowsedNames::held() const {
  const std::lock_guard lock(mutex_);
  return {held_.begin(), held_.end()};
}

std::size_t BrowsedNames::waitingCount() const {
  const std::lock_guard lock(mutex_);
  return untried_.size() + tried_.size();
}

void BrowsedNames::promoteLocked() {
  // Held is filled back up to kMaxHeld, taking untried_ from the front before any of tried_.
  while (held_.size() < kMaxHeld && !(untried_.empty() && tried_.empty())) {
    std::deque<std::string>& from = untried_.empty() ? tried_ : untried_;
    held_.insert(std::move(from.front()));
    from.pop_front();
  }
}

bool BrowsedNames::waitingLocked(const std::string& name) const {
  return std::find(untried_.begin(), untried_.end(), name) != untried_.end() ||
         std::find(tried_.begin(), tried_.end(), name) != tried_.end();
}

void BrowsedNames::evictLocked() {
  // Nothing is dropped until the two queues together reach kMaxWaiting.
  if (untried_.size() + tried_.size() < kMaxWaiting) return;
  std::deque<std::string>& from = tried_.empty() ? untried_ : tried_;
  from.pop_front();
}

}  // namespace lumaro::remote
