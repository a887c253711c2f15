#pragma once

namespace lumaro::remote::testing {

// Linking this in (by calling the function) puts wrappers in front of libxcb's
// request, reply, event and flush entry points for the whole test program.
// They count calls made on a connection that had already failed when the
// call began: code that stops using a lost connection keeps this at zero.
// Any thread.
int xcbCallsOnLostConnections();

}  // namespace lumaro::remote::testing
