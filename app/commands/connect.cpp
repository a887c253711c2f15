// lumaro-remote connect: find the device, ask the core to connect, keep the Viewer
// window alive with lmr_tick on this (main) thread, and end with the session.
#include <chrono>
#include <cstdio>
#include <thread>

#include "app/commands/commands.h"
#include "app/device_match.h"
#include "app/printable.h"
#include "app/session_console.h"
#include "app/stop_signals.h"

namespace lumaro::remote::app {

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// The Viewer window presents the images due now; it is fed at least this often.
constexpr auto kTickInterval = 4ms;
constexpr auto kSnapshotInterval = 40ms;
// After Ctrl-C the session is asked to end; the core's own close ends it anyway.
constexpr auto kDisconnectLimit = 15s;

// Waits for the device; nothing when the wait ran out, the name is ambiguous or a stop
// signal came (exitStatus tells which exit the caller takes).
std::optional<ListedDevice> findDevice(NativeClient& core, const Options& options,
                                       int& exitStatus) {
  const auto deadline = Clock::now() + std::chrono::seconds(options.waitSeconds);
  writeOut("Looking for '" + printable(options.target) + "' (up to " +
           std::to_string(options.waitSeconds) + " s)\n");
  for (;;) {
    if (stopSignal() != 0) {
      exitStatus = kExitInterrupted;
      return std::nullopt;
    }
    const Snapshot snapshot = core.snapshot();
    const DeviceMatch match = matchDevice(snapshot.devices, options.target);
    if (match.kind == DeviceMatch::Kind::Unique) return match.devices.front();
    if (match.kind == DeviceMatch::Kind::Ambiguous) {
      std::string text =
          "lumaro-remote: '" + printable(options.target) + "' matches more than one device:\n";
      for (const ListedDevice& device : match.devices) {
        text += "  " + printable(device.name) + "  " + printable(device.deviceId) + "  " +
                printable(device.id) + "\n";
      }
      std::fputs(text.c_str(), stderr);
      exitStatus = 1;
      return std::nullopt;
    }
    // Past the wait only until discovery first says how it stands, so that the failure
    // below can tell why nothing was found.
    const auto now = Clock::now();
    if (now >= deadline &&
        (discoveryReported(snapshot) || now >= deadline + kDiscoveryFirstReportLimit)) {
      const auto failure = discoveryFailure(snapshot);
      const std::string reason = failure ? " (" + printable(*failure) + ")" : "";
      std::fprintf(stderr, "lumaro-remote: no device matching '%s' was found%s\n",
                   printable(options.target).c_str(), reason.c_str());
      exitStatus = 1;
      return std::nullopt;
    }
    std::this_thread::sleep_for(100ms);
  }
}

}  // namespace

int runConnect(NativeClient& core, const Options& options) {
  int exitStatus = 0;
  const auto device = findDevice(core, options, exitStatus);
  if (!device) return exitStatus;

  // Only this run's instance changes: the settings file is left as it was.
  if (options.noAudio) core.command(NativeCommand::SetRemoteAudio, {}, false);
  if (options.lowLatency) core.command(NativeCommand::SetLowLatency, {}, true);
  core.command(NativeCommand::Connect, device->id, !options.viewOnly);

  SessionConsole console;
  console.message("Connecting to " + printable(device->name) + " (" + printable(device->id) + ")");
  bool userEnded = false;
  Clock::time_point disconnectDeadline;
  Snapshot last;
  auto nextSnapshot = Clock::now();
  for (;;) {
    core.tick();
    const auto now = Clock::now();
    if (stopSignal() != 0 && !userEnded) {
      core.command(NativeCommand::Disconnect);
      userEnded = true;
      disconnectDeadline = now + kDisconnectLimit;
    }
    if (now >= nextSnapshot) {
      last = core.snapshot();
      // The connect request made the service busy at once; it stays busy through the
      // route test, the handshake and the session.
      if (!last.busy) break;
      if (userEnded && now >= disconnectDeadline) break;
      console.present(core, last, viewerStatusText(last));
      nextSnapshot = now + kSnapshotInterval;
    }
    std::this_thread::sleep_for(kTickInterval);
  }
  // One more tick removes the Viewer window of the ended session.
  core.tick();
  console.message("Session ended: " + printable(last.status));
  // An end that either user chose is no failure.
  const bool ended =
      last.status == "Disconnected" || last.status == "Disconnected by remote device";
  return userEnded || ended ? 0 : 1;
}

}  // namespace lumaro::remote::app
