#pragma once

#include <string>

#include "native/native_instance.h"

namespace lumaro::remote {

// Runs one UI command (LMR_COMMAND_...). Commands return at once; their outcome shows
// in later snapshots. Throws "Unknown native command" for any other number and
// "Device is no longer reachable" for LMR_COMMAND_CONNECT to an id the service's
// current device list lacks. Any thread.
void runNativeCommand(NativeInstance& instance, int command, const std::string& text, bool flag);

}  // namespace lumaro::remote
