/*
 * Implements the stream clock on std::chrono::steady_clock for the real streaming loop.
 */
#include "video/host/stream_clock.h"

#include <condition_variable>
#include <mutex>

namespace lumaro::remote {
namespace {

class SteadyStreamClock final : public StreamClock {
 public:
  TimePoint now() override { return std::chrono::steady_clock::now(); }

  void sleepUntil(TimePoint deadline, const std::stop_token& stop) override {
    std::mutex mutex;
    std::condition_variable_any wake;
    std::unique_lock lock(mutex);
    // The predicate is always false, so spurious wakeups keep waiting and only the deadline or a
    // stop request returns.
    wake.wait_until(lock, stop, deadline, [] { return false; });
  }
};

}  // namespace

std::shared_ptr<StreamClock> steadyStreamClock() { return std::make_shared<SteadyStreamClock>(); }

}  // namespace lumaro::remote
