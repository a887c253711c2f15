#include "app/stop_signals.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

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

// Each stop signal is only noted: a child that raises it lives on and has a stop signal
// (the first one, maybe inherited from the test above).
TEST(StopSignals, EveryStopSignalIsNotedInsteadOfEndingTheProcess) {
  for (const int signal : {SIGINT, SIGTERM, SIGHUP}) {
    SCOPED_TRACE(signal);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      installStopSignals();
      ::raise(signal);
      ::_exit(stopSignal() != 0 ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  }
}

}  // namespace
}  // namespace lumaro::remote::app
