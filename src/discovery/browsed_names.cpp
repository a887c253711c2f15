#include "discovery/browsed_names.h"

#include <algorithm>

namespace lumaro::remote {

void BrowsedNames::add(const std::string& name) {
  if (name.empty() || name.size() > kMaxNameBytes) return;
  const std::lock_guard lock(mutex_);
  if (held_.contains(name)) return;
  if (held_.size() < kMaxHeld) {
    held_.insert(name);
    changed_ = true;
    return;
  }
  if (waiting_.size() < kMaxWaiting &&
      std::find(waiting_.begin(), waiting_.end(), name) == waiting_.end()) {
    waiting_.push_back(name);
  }
}

void BrowsedNames::remove(const std::string& name) {
  const std::lock_guard lock(mutex_);
  if (held_.erase(name) != 0) {
    promoteLocked();
    changed_ = true;
    return;
  }
  std::erase(waiting_, name);
}

bool BrowsedNames::demote(const std::string& name) {
  const std::lock_guard lock(mutex_);
  if (waiting_.empty() || !held_.contains(name)) return false;
  held_.erase(name);
  promoteLocked();
  waiting_.push_back(name);
  return true;
}

std::vector<std::string> BrowsedNames::held() const {
  const std::lock_guard lock(mutex_);
  return {held_.begin(), held_.end()};
}

std::size_t BrowsedNames::waitingCount() const {
  const std::lock_guard lock(mutex_);
  return waiting_.size();
}

void BrowsedNames::promoteLocked() {
  while (held_.size() < kMaxHeld && !waiting_.empty()) {
    held_.insert(std::move(waiting_.front()));
    waiting_.pop_front();
  }
}

}  // namespace lumaro::remote
