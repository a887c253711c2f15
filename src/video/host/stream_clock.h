#pragma once

#include <chrono>
#include <memory>
#include <stop_token>

namespace lumaro::remote {

// The time source of the streaming loop: steady time and a stop-aware sleep.
// Pacing, the first-picture time-out and the bitrate evaluation read only this
// clock, so unit tests drive them with a clock of their own.
class StreamClock {
 public:
  using TimePoint = std::chrono::steady_clock::time_point;

  virtual ~StreamClock() = default;

  virtual TimePoint now() = 0;

  // Returns at the deadline (at once when it has passed) or as soon as stop is
  // requested, whichever comes first.
  virtual void sleepUntil(TimePoint deadline, const std::stop_token& stop) = 0;
};

// The machine's steady clock; any thread.
std::shared_ptr<StreamClock> steadyStreamClock();

}  // namespace lumaro::remote
