#pragma once

// A front end's line to the running agent (agent_interface.h). The program becomes a
// client of the agent when one runs, so that every front end sees the one instance of
// the user; with none running it opens the library itself.

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace lumaro::remote::app {

class AgentConnection {
 public:
  virtual ~AgentConnection() = default;
  // The agent's status document of this moment.
  virtual std::string snapshot() = 0;
  // lmr_command's number, text and flag as the matching method.
  virtual void command(int number, const std::string& text, bool flag) = 0;
  // A method without arguments and without a result (SaveSettings, PrepareUpdate, ...).
  virtual void call(const char* method) = 0;
  virtual bool updatePending() = 0;
  // The agent's PeerName and Addresses properties.
  virtual std::string peerName() = 0;
  virtual std::vector<std::string> addresses() = 0;
};

// The running agent on the session bus; null when no session bus is reachable or no
// agent owns the name (the agent is not started for this). Throws AgentError only
// when an agent runs but cannot be reached. Each call throws AgentError with the
// agent's error text.
std::unique_ptr<AgentConnection> connectToRunningAgent();

class AgentError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

}  // namespace lumaro::remote::app
