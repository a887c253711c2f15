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
// waits in a queue of at most 1024 instead of being forgotten: the worker demotes a held
// name whose resolution or probe failed to the back of that queue when others wait, so a
// flood of names that never answer rotates through the held set and cannot keep a real
// Host out of it for good. Names outside 1 to 1009 bytes are ignored.
class BrowsedNames {
 public:
  static constexpr std::size_t kMaxHeld = 128;
  static constexpr std::size_t kMaxWaiting = 1024;
  static constexpr std::size_t kMaxNameBytes = 1009;

  // The service reported the name (again).
  void add(const std::string& name);
  // The service reported the name gone (a goodbye or expiry).
  void remove(const std::string& name);
  // Moves a held name that proved useless behind the waiting ones; false (and the name
  // stays held) when nothing waits.
  bool demote(const std::string& name);
  // The held names, in name order.
  std::vector<std::string> held() const;
  std::size_t waitingCount() const;
  // Whether the held names changed since the last call (for a worker that waits).
  bool takeChanged() { return changed_.exchange(false); }

 private:
  void promoteLocked();

  mutable std::mutex mutex_;
  std::set<std::string> held_;
  std::deque<std::string> waiting_;
  std::atomic<bool> changed_{false};
};

}  // namespace lumaro::remote
