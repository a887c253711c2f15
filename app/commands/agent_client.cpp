// The front-end commands that differ when an agent runs: host on|off, host's live
// view, status's summary and the pairing answer.
#include <cstdio>

#include "app/commands/agent_commands.h"
#include "app/commands/commands.h"
#include "app/json_format.h"
#include "app/printable.h"
#include "app/session_console.h"

namespace lumaro::remote::app {

// Returns a client bound to the running agent when connectToRunningAgent yields one, otherwise a
// client that opens the library in this process; the commands below branch on throughAgent() to
// tell which.
std::unique_ptr<NativeClient> openFrontEnd() {
  if (auto agent = connectToRunningAgent()) return std::make_unique<NativeClient>(std::move(agent));
  return std::make_unique<NativeClient>();
}

int runHostCommand(NativeClient& core, const Options& options) {
  if (options.hostSwitch) {
    // Without an agent nothing keeps Host mode once this process exits, so on|off is refused with
    // exit status 1.
    if (!core.throughAgent()) {
      std::fputs(
          "lumaro-remote: no lumaro-remote agent runs; `lumaro-remote host` shares this desktop "
          "until Ctrl-C\n",
          stderr);
      return 1;
    }
    core.command(NativeCommand::SetHostMode, {}, *options.hostSwitch);
    std::printf("Host mode %s\n", *options.hostSwitch ? "on" : "off");
    return 0;
  }
  if (!core.throughAgent()) return runHost(core);
  // The agent's Host mode is left as this command found it.
  const bool wasOn = core.snapshot().hostEnabled;
  writeOut(std::string("Host mode runs in the lumaro-remote agent; ") +
           (wasOn ? "it stays on after Ctrl-C\n" : "Ctrl-C turns it off again\n"));
  const int status = runHost(core);
  // Only a Host mode this command turned on is switched off; runHost's exit status is returned
  // either way.
  if (!wasOn) core.command(NativeCommand::SetHostMode, {}, false);
  return status;
}

int runConnectCommand(NativeClient& core, const Options& options) {
  if (!core.throughAgent()) return runConnect(core, options);
  // --no-audio and --low-latency hold for this run only: the agent's instance goes on
  // serving other front ends, so its preferences are put back afterwards.
  const Snapshot before = core.snapshot();
  const int status = runConnect(core, options);
  // Only the preferences these options changed are restored, each to its value from before the
  // run.
  if (options.noAudio) core.command(NativeCommand::SetRemoteAudio, {}, before.includeAudio);
  if (options.lowLatency) core.command(NativeCommand::SetLowLatency, {}, before.lowLatency);
  return status;
}

int runStatusCommand(NativeClient& core) {
  if (!core.throughAgent()) return runStatus(core);
  const std::string document = core.snapshotText();
  const Snapshot s = parseSnapshot(document);
  std::string summary = "Agent: running\nHost mode: ";
  if (s.hostEnabled) {
    summary += "on, ";
    summary += printable(s.status);
    // A port of 0 is left out of the line.
    if (s.listeningPort != 0) summary += ", listening on port " + std::to_string(s.listeningPort);
  } else {
    summary += "off, ";
    summary += printable(s.status);
  }
  summary += "\n";
  // Addresses and the peer name come from the agent connection, not from the snapshot document;
  // addresses are listed only while Host mode is on and at least one is known.
  const std::vector<std::string> addresses = core.agent()->addresses();
  if (s.hostEnabled && !addresses.empty()) {
    summary += "Addresses:";
    for (const std::string& address : addresses) {
      summary += ' ';
      summary += printable(address);
    }
    summary += "\n";
  }
  if (s.busy) {
    const std::string peer = core.agent()->peerName();
    // Appended piece by piece: GCC 12 at -O3 warns (-Wrestrict) on "text" + string&&.
    summary += "Session: ";
    summary += peer.empty() ? std::string("a paired device") : printable(peer);
    if (s.streaming) {
      // Either side holding control counts, so a Host being driven shows "with control" too.
      summary += s.canControl || s.beingRemotelyControlled ? ", with control" : ", view only";
    }
    summary += "\n";
  }
  // The readable summary comes first, then the full document indented.
  std::printf("%s%s\n", summary.c_str(), indentJson(document).c_str());
  return 0;
}

int runPairing(NativeClient& core, const Options& options) {
  const Snapshot snapshot = core.snapshot();
  if (!snapshot.pairing) {
    std::fputs("lumaro-remote: no pairing question is waiting\n", stderr);
    return 1;
  }
  // Answers the question by the requestId seen in this snapshot, with accept or decline taken from
  // the options.
  core.command(NativeCommand::AnswerPairing, snapshot.pairing->requestId, options.pairingAccept);
  std::printf("%s pairing with %s (code %s)\n", options.pairingAccept ? "Accepted" : "Declined",
              printable(snapshot.pairing->peerName).c_str(),
              printable(snapshot.pairing->code).c_str());
  return 0;
}

}  // namespace lumaro::remote::app
