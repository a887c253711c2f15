// lumaro-remote agent: the one instance of the user's library, run in the background
// (by the user unit or by D-Bus activation) and served on the session bus, so that
// every front end sees the same Host and the same sessions. Pairing questions go to a
// desktop notification and to any front end that asks; the Viewer window of a session
// started through the agent opens on the agent's display.
#include <chrono>
#include <cstdio>

#include "app/agent/agent_service.h"
#include "app/agent/host_addresses.h"
#include "app/commands/commands.h"
#include "app/printable.h"
#include "app/stop_signals.h"
#include "app/update_notifier.h"

namespace lumaro::remote::app {

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// The Viewer window presents the images due now: fed this often while a session
// runs; otherwise the agent wakes for the bus or for the next state.
constexpr auto kSessionTick = 4ms;
constexpr auto kIdleTick = 50ms;
constexpr auto kPublishInterval = 40ms;
// Addresses change rarely; they are read again this often.
constexpr auto kAddressInterval = 5s;

void log(const std::string& line) {
  std::printf("%s\n", printable(line).c_str());
  std::fflush(stdout);
}

std::string deviceName(const Snapshot& snapshot, const std::string& id) {
  for (const ListedDevice& device : snapshot.devices) {
    if (device.id == id) return device.name;
  }
  return {};
}

}  // namespace

int runAgent(const Options& options) {
  // The library's lock comes first: a second agent of the same user is refused with
  // the data directory it would share.
  NativeClient core;
  AgentService service(core);
  core.startUpdates();
  if (options.agentHostMode) core.command(NativeCommand::SetHostMode, {}, true);
  log(std::string("Lumaro Remote agent running") +
      (options.agentHostMode ? " with Host mode on" : ""));

  AgentExtras extras;
  std::string status;
  bool busy = false;
  auto nextPublish = Clock::now();
  auto nextAddresses = Clock::now();
  while (stopSignal() == 0) {
    service.process();
    core.tick();
    if (answerUpdateNotifications(core, false) == UpdateStep::Exit) break;
    const auto now = Clock::now();
    if (now >= nextPublish) {
      const std::string document = core.snapshotText();
      const Snapshot snapshot = parseSnapshot(document);
      if (const std::string target = service.takeConnectTarget(); !target.empty()) {
        extras.peerName = deviceName(snapshot, target);
      }
      // The peer's name is known from its pairing question; a paired peer is not asked.
      if (snapshot.pairing) extras.peerName = snapshot.pairing->peerName;
      if (!snapshot.busy && busy) extras.peerName.clear();
      busy = snapshot.busy;
      if (now >= nextAddresses) {
        extras.addresses = hostAddresses();
        nextAddresses = now + kAddressInterval;
      }
      if (snapshot.status != status) {
        status = snapshot.status;
        log("Status: " + status);
      }
      service.publish(document, snapshot, extras);
      nextPublish = now + kPublishInterval;
    }
    service.wait(busy ? kSessionTick : kIdleTick);
  }
  if (busy) core.command(NativeCommand::Disconnect);
  log("Lumaro Remote agent stopped");
  core.close();
  return 0;
}

}  // namespace lumaro::remote::app
