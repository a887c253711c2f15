#pragma once

// The agent's interface on the user's session bus: one well-known name, one object,
// one interface. Its introspection is packaging/com.lumaro.Remote1.xml; front ends
// find the agent by the name and never start it by calling (the name is activatable,
// so a call would).

#include <span>

#include "lumaro_remote_native.h"

namespace lumaro::remote::app {

inline constexpr const char* kAgentBusName = "com.lumaro.Remote1";
inline constexpr const char* kAgentObjectPath = "/com/lumaro/Remote1";
inline constexpr const char* kAgentInterface = "com.lumaro.Remote1";

// The library's commands as methods: what each takes from lmr_command's text and flag.
struct AgentCommandMethod {
  int command;            // LMR_COMMAND_...
  const char* name;       // the method's name
  const char* signature;  // "" (neither), "b" (flag), "s" (text) or "sb" (both)
};

inline constexpr AgentCommandMethod kAgentCommandMethods[] = {
    {LMR_COMMAND_SET_HOST_MODE, "SetHostMode", "b"},
    {LMR_COMMAND_CONNECT, "Connect", "sb"},
    {LMR_COMMAND_DISCONNECT, "Disconnect", ""},
    {LMR_COMMAND_ANSWER_PAIRING, "AnswerPairing", "sb"},
    {LMR_COMMAND_SET_REMOTE_AUDIO, "SetRemoteAudio", "b"},
    {LMR_COMMAND_CHECK_FOR_UPDATES, "CheckForUpdates", ""},
    {LMR_COMMAND_SET_AUTOMATIC_UPDATES, "SetAutomaticUpdates", "b"},
    {LMR_COMMAND_STOP_HOSTING_AND_DISCONNECT, "StopHostingAndDisconnect", ""},
    {LMR_COMMAND_SET_LOW_LATENCY, "SetLowLatency", "b"},
};

// The method of a command number; null for a number the agent does not know.
inline const AgentCommandMethod* agentCommandMethod(int command) {
  for (const AgentCommandMethod& method : kAgentCommandMethods) {
    if (method.command == command) return &method;
  }
  return nullptr;
}

}  // namespace lumaro::remote::app
