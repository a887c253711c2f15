#pragma once

#include <chrono>
#include <functional>
#include <thread>

namespace lumaro::remote::testing {

// Polls condition every 2 ms until it holds or limit passes; the result says which. For
// a test waiting on another thread's work: the limit only bounds a failing run.
inline bool eventually(const std::function<bool()>& condition,
                       std::chrono::milliseconds limit = std::chrono::seconds(20)) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

}  // namespace lumaro::remote::testing
