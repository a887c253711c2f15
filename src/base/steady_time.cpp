/*
 * Reads std::chrono::steady_clock and converts its time since epoch to integer nanoseconds or to
 * truncated milliseconds.
 */
#include "base/steady_time.h"

namespace lumaro::remote::base {

std::int64_t steadyNowNs() noexcept { return nanosecondsOf(std::chrono::steady_clock::now()); }

std::int64_t steadyNowMs() noexcept {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

}  // namespace lumaro::remote::base
