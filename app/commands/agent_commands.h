#pragma once

// The commands that run the agent or talk to the running one (agent_service.h,
// agent_connection.h).

#include <memory>

#include "app/arguments.h"
#include "app/native_client.h"

namespace lumaro::remote::app {

// The agent itself, until a stop signal.
int runAgent(const Options& options);

// The running agent's instance when one runs, else the library opened here.
std::unique_ptr<NativeClient> openFrontEnd();

// host: Host mode in the running agent (on|off), the live view of it until Ctrl-C, or
// the standalone Host when no agent runs.
int runHostCommand(NativeClient& core, const Options& options);

// connect: through the agent, its preferences are as before once the session ended.
int runConnectCommand(NativeClient& core, const Options& options);

// status: through the agent, the running Host's state, port and addresses and the
// session's peer before the document; standalone, the document.
int runStatusCommand(NativeClient& core);

// pairing accept|decline: answers the question the agent asks.
int runPairing(NativeClient& core, const Options& options);

}  // namespace lumaro::remote::app
