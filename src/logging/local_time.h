#pragma once

#include <ctime>

namespace lumaro::remote::platform {

// Converts seconds since 1970 to the local calendar time; thread-safe (the
// standard's std::localtime shares one buffer between threads).
std::tm localCalendarTime(std::time_t seconds);

}  // namespace lumaro::remote::platform
