#pragma once

// The one open instance of the core, driven only through its C interface. Failures of
// the library become NativeError with the text of lmr_error().

#include <memory>
#include <stdexcept>
#include <string>

#include "app/agent/agent_connection.h"
#include "app/snapshot.h"
#include "lumaro_remote_native.h"

namespace lumaro::remote::app {

class NativeError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The native commands this program sends, by their numbers in the C interface.
enum class NativeCommand : int {
  SetHostMode = LMR_COMMAND_SET_HOST_MODE,
  Connect = LMR_COMMAND_CONNECT,
  Disconnect = LMR_COMMAND_DISCONNECT,
  AnswerPairing = LMR_COMMAND_ANSWER_PAIRING,
  SetRemoteAudio = LMR_COMMAND_SET_REMOTE_AUDIO,
  SetLowLatency = LMR_COMMAND_SET_LOW_LATENCY,
  CheckForUpdates = LMR_COMMAND_CHECK_FOR_UPDATES,
  SetAutomaticUpdates = LMR_COMMAND_SET_AUTOMATIC_UPDATES,
};

class NativeClient {
 public:
  // Opens the core (smoke != 0: private temporary data directory, no service).
  explicit NativeClient(bool smoke = false);
  // A client of the running agent (agent_connection.h): the same calls go to the
  // agent's instance; tick() does nothing (the agent ticks its own), and close() only
  // drops the connection. Failures are NativeError with the agent's text.
  explicit NativeClient(std::unique_ptr<AgentConnection> agent);
  bool throughAgent() const { return agent_ != nullptr; }
  // The agent's connection, null when the library is open here.
  AgentConnection* agent() const { return agent_.get(); }
  // Closes the Viewer window if one is left, then the core; errors are lost here, so
  // callers that care call close() themselves.
  ~NativeClient();
  NativeClient(const NativeClient&) = delete;
  NativeClient& operator=(const NativeClient&) = delete;

  // The status document as the core wrote it.
  std::string snapshotText();
  Snapshot snapshot();
  void command(NativeCommand command, const std::string& text = {}, bool flag = false);
  // Must run on the main thread: the Viewer window lives there.
  void tick();
  void saveSettings();
  // The update integration, with the process's notifier (update_notifier.h).
  void startUpdates();
  // The answers to the updater's notifications.
  void prepareUpdate();
  void declineUpdate();
  void recoverUpdate();
  bool updatePending();
  void cancelUpdates();
  // Destroys any Viewer window and closes the core, which writes out its log.
  void close();

 private:
  [[noreturn]] static void fail(const char* step);
  // Runs call, turning the agent's failures into NativeError.
  template <typename Call>
  auto viaAgent(Call call) -> decltype(call());
  void* handle_ = nullptr;
  std::unique_ptr<AgentConnection> agent_;
};

}  // namespace lumaro::remote::app
