// lumaro-remote host: Host mode on until a stop signal, with the live status line and
// the pairing question.
#include <chrono>
#include <thread>

#include "app/commands/commands.h"
#include "app/session_console.h"
#include "app/stop_signals.h"
#include "app/update_notifier.h"

namespace lumaro::remote::app {

int runHost(NativeClient& core) {
  core.command(NativeCommand::SetHostMode, {}, true);
  // A Host may be updated while it runs: a session of someone else's ends for it.
  core.startUpdates();
  SessionConsole console;
  std::string peer;
  bool busy = false;
  while (stopSignal() == 0) {
    if (answerUpdateNotifications(core, false) == UpdateStep::Exit) return 0;
    const Snapshot snapshot = core.snapshot();
    // The peer's name is known from its pairing question; a paired peer is not asked.
    if (snapshot.pairing) peer = snapshot.pairing->peerName;
    if (!snapshot.busy) peer.clear();
    busy = snapshot.busy;
    console.present(core, snapshot, hostStatusText(snapshot, peer));
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  if (busy) core.command(NativeCommand::Disconnect);
  console.message("Stopped hosting.");
  return 0;
}

}  // namespace lumaro::remote::app
