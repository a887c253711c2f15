#pragma once

#include <chrono>
#include <stop_token>

#include "base/steady_time.h"

namespace lumaro::remote::base {

// Blocks the calling thread until the deadline or until stop is requested, whichever
// comes first (at once when either already holds). False when stop is requested (it cut
// the sleep short or came at the deadline), true otherwise. Any thread; a stop from any other
// thread wakes it at once.
bool sleepUntil(SteadyTime deadline, const std::stop_token& stop);

// The same for a duration from now.
bool sleepFor(std::chrono::nanoseconds duration, const std::stop_token& stop);

// Blocks until stop is requested: the body of a thread that only holds something open
// for its owner. Never returns for a token without a stop source.
void sleepUntilStopped(const std::stop_token& stop);

}  // namespace lumaro::remote::base
