#include <time.h>

#include "logging/local_time.h"

namespace lumaro::remote::platform {

std::tm localCalendarTime(std::time_t seconds) {
  std::tm result{};
  if (::localtime_r(&seconds, &result) == nullptr) {
    // Out of the representable range: fall back to UTC rather than log a garbage date.
    ::gmtime_r(&seconds, &result);
  }
  return result;
}

}  // namespace lumaro::remote::platform
