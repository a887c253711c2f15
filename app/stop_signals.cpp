#include "app/stop_signals.h"

#include <signal.h>

#include <atomic>

namespace lumaro::remote::app {

namespace {

// The signal may land on any thread (Avahi's and PulseAudio's threads do not
// block it), so the flag is a lock-free atomic rather than a plain
// sig_atomic_t, which is only safe when the handler runs on the reading thread.
std::atomic<int> received = 0;
static_assert(std::atomic<int>::is_always_lock_free);

void onStop(int signal) {
  int none = 0;
  received.compare_exchange_strong(none, signal);
}

}  // namespace

void installStopSignals() {
  struct sigaction action = {};
  action.sa_handler = onStop;
  sigemptyset(&action.sa_mask);
  ::sigaction(SIGINT, &action, nullptr);
  ::sigaction(SIGTERM, &action, nullptr);
  // The terminal closing (or a service manager's reload) must not kill the process with
  // the core still open.
  ::sigaction(SIGHUP, &action, nullptr);
  ::signal(SIGPIPE, SIG_IGN);
}

int stopSignal() { return received.load(); }

}  // namespace lumaro::remote::app
