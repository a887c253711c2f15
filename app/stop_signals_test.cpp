#include "app/stop_signals.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <thread>

namespace lumaro::remote::app {
namespace {

// Library threads (Avahi's poll, PulseAudio's loop) take Ctrl+C as often as the
// main thread does; the main thread's poll must see a signal handled on any of
// them, without a data race (ThreadSanitizer checks the flag in that build).
TEST(StopSignals, ASignalHandledOnAnotherThreadReachesTheMainThreadsPollAndTheFirstOneWins) {
  installStopSignals();
  ASSERT_EQ(stopSignal(), 0);
  std::thread library([] {
    ::raise(SIGTERM);  // raise() delivers to the calling thread
    ::raise(SIGINT);
  });
  while (stopSignal() == 0) std::this_thread::yield();
  library.join();
  EXPECT_EQ(stopSignal(), SIGTERM);
}

}  // namespace
}  // namespace lumaro::remote::app
