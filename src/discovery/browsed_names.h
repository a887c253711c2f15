#pragma once

#include <atomic>
#include <cstddef>
#include <deque>
#include <mutex>
#include <set>
#include <string>
#include <vector>

namespace lumaro::remote {

// The instance names browsed on one interface. The DNS-SD service's callbacks add and
// remove names on their own thread; the discovery worker reads them. Thread-safe.
//
// At most 128 names are held (resolved, probed, listed). A name seen while 128 are held
// waits instead of being forgotten, in one of two queues that share a bound of 1024
// names: untried names, and names the worker demoted because their resolution or probe
// failed (tried). Room is made untried names first: when a held name leaves or is
// demoted, the oldest untried name takes its place, and a tried one only when none
// waits untried. When the queues are full a new name still gets in: it pushes out the
// oldest tried name, or, with none, the oldest untried one. So a flood of names that
// never answer rotates through the held set, a later real Host is never turned away
// however many names came before it, and memory stays bounded (the service reports a
// name once; a name pushed out comes back when the browse restarts). Names outside 1 to
// 1009 bytes are ignored.
class BrowsedNames {
 public:
  static constexpr std::size_t kMaxHeld = 128;
  static constexpr std::size_t kMaxWaiting = 1024;
  static constexpr std::size_t kMaxNameBytes = 1009;

  // The service reported the name (again).
  void add(const std::string& name);
  // The service reported the name gone (a goodbye or expiry).
  void remove(const std::string& name);
  // Moves a held name that proved useless to the tried names; false (and the name stays
  // held) when nothing waits.
  bool demote(const std::string& name);
  // The held names, in name order.
  std::vector<std::string> held() const;
  std::size_t waitingCount() const;
  // Whether the held names changed since the last call (for a worker that waits).
  bool takeChanged() { return changed_.exchange(false); }

 private:
  void promoteLocked();
  bool waitingLocked(const std::string& name) const;
  // Makes room for one more waiting name when the queues are full.
  void evictLocked();

  mutable std::mutex mutex_;
  std::set<std::string> held_;
  std::deque<std::string> untried_;  // oldest first
  std::deque<std::string> tried_;    // oldest first
  std::atomic<bool> changed_{false};
};

}  // namespace lumaro::remote
