#pragma once

// The agent's side of the session bus: it owns the well-known name, serves the object
// whose properties are the last published state and whose methods run the library's
// commands and update exports on the core, and shows a desktop notification for a
// pairing question that Accept or Decline answers. Everything runs on the thread that
// calls process(): the method handlers call into the core there, which is the thread
// that ticks it.
//
// Only the user who runs the agent reaches it: every call from a connection of another
// user is refused with org.freedesktop.DBus.Error.AccessDenied before it is looked at.

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "app/native_client.h"
#include "app/snapshot.h"

namespace lumaro::remote::app {

// What the agent knows beside the status document.
struct AgentExtras {
  std::string peerName;                // the session's peer, when known
  std::vector<std::string> addresses;  // this device's IPv6 addresses, "addr%interface"
};

class AgentService {
 public:
  // Connects to the session bus ($DBUS_SESSION_BUS_ADDRESS, else the user's bus),
  // serves the object and claims the name. Throws std::runtime_error when there is no
  // session bus or another agent owns the name. core must outlive the service.
  explicit AgentService(NativeClient& core);
  ~AgentService();
  AgentService(const AgentService&) = delete;
  AgentService& operator=(const AgentService&) = delete;

  // Runs every call and signal that arrived. Throws when the bus connection is lost.
  void process();
  // Blocks until bus traffic arrives or timeout passes.
  void wait(std::chrono::microseconds timeout);

  // The new state; changed properties are announced with PropertiesChanged, and the
  // pairing question's notification is shown, replaced or withdrawn.
  void publish(const std::string& document, const Snapshot& snapshot, const AgentExtras& extras);

  // The device id a front end asked to connect to through the agent, "" when none
  // since the last call; the agent names the session's peer after it.
  std::string takeConnectTarget();

  struct State;

 private:
  std::unique_ptr<State> state_;
};

}  // namespace lumaro::remote::app
