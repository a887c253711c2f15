#pragma once

#include <chrono>
#include <cstdint>

namespace lumaro::remote::base {

// A point on the machine's steady clock: never set back, counts from an arbitrary start
// (boot on Linux), so only differences and comparisons of two points mean anything.
using SteadyTime = std::chrono::steady_clock::time_point;

// The steady clock now, as a count of nanoseconds or milliseconds since its start: the
// form timestamps take on the wire, in logs and in counters. Any thread; never blocks.
std::int64_t steadyNowNs() noexcept;
std::int64_t steadyNowMs() noexcept;

// Nanoseconds of a steady time point since the clock's start.
constexpr std::int64_t nanosecondsOf(SteadyTime time) noexcept {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(time.time_since_epoch()).count();
}

}  // namespace lumaro::remote::base
