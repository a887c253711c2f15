#pragma once

// One function per subcommand. Each gets the open core and returns the exit status;
// library failures propagate as NativeError.

#include "app/arguments.h"
#include "app/native_client.h"

namespace lumaro::remote::app {

int runHost(NativeClient& core);
int runList(NativeClient& core, const Options& options);
int runConnect(NativeClient& core, const Options& options);
int runStatus(NativeClient& core);
int runSettings(NativeClient& core, const Options& options);
int runUpdate(NativeClient& core);

// Exit status of connect when Ctrl-C came before a session was asked for.
inline constexpr int kExitInterrupted = 130;

}  // namespace lumaro::remote::app
