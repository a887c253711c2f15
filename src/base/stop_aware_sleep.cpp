#include "base/stop_aware_sleep.h"

#include <condition_variable>
#include <mutex>

namespace lumaro::remote::base {

bool sleepUntil(SteadyTime deadline, const std::stop_token& stop) {
  // Nothing ever notifies this variable: the wait ends at the deadline or through the
  // stop callback condition_variable_any registers for the token.
  std::mutex mutex;
  std::condition_variable_any wake;
  std::unique_lock lock(mutex);
  wake.wait_until(lock, stop, deadline, [] { return false; });
  return !stop.stop_requested();
}

bool sleepFor(std::chrono::nanoseconds duration, const std::stop_token& stop) {
  return sleepUntil(std::chrono::steady_clock::now() + duration, stop);
}

void sleepUntilStopped(const std::stop_token& stop) {
  std::mutex mutex;
  std::condition_variable_any wake;
  std::unique_lock lock(mutex);
  wake.wait(lock, stop, [] { return false; });
}

}  // namespace lumaro::remote::base
