#pragma once

namespace lumaro::remote::app {

// SIGINT, SIGTERM and SIGHUP only note that the user asked to stop; the loops look at it and
// end the session and close the core themselves. SIGPIPE is ignored so that a closed
// output pipe is an error on write, not the end of the process with the core still open.
void installStopSignals();

// The first stop signal received (SIGINT, SIGTERM or SIGHUP), or 0.
int stopSignal();

}  // namespace lumaro::remote::app
