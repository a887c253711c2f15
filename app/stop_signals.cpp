#include "app/stop_signals.h"

#include <signal.h>

namespace lumaro::remote::app {

namespace {

volatile sig_atomic_t received = 0;

void onStop(int signal) {
  if (received == 0) received = signal;
}

}  // namespace

void installStopSignals() {
  struct sigaction action = {};
  action.sa_handler = onStop;
  sigemptyset(&action.sa_mask);
  ::sigaction(SIGINT, &action, nullptr);
  ::sigaction(SIGTERM, &action, nullptr);
  ::signal(SIGPIPE, SIG_IGN);
}

int stopSignal() { return received; }

}  // namespace lumaro::remote::app
