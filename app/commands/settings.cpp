// lumaro-remote settings: the settings that exist (device id, remote audio, low latency)
// and where the logs go; --audio and --low-latency change a preference and save it.
#include <cstdio>

#include "app/commands/commands.h"
#include "app/printable.h"
#include "app/update_notifier.h"

namespace lumaro::remote::app {

int runSettings(NativeClient& core, const Options& options) {
  if (options.audio) core.command(NativeCommand::SetRemoteAudio, {}, *options.audio);
  if (options.lowLatencySetting) {
    core.command(NativeCommand::SetLowLatency, {}, *options.lowLatencySetting);
  }
  if (options.audio || options.lowLatencySetting) core.saveSettings();
  // The automatic-update choice lives with the update integration.
  core.startUpdates();
  if (options.automaticUpdates) {
    core.command(NativeCommand::SetAutomaticUpdates, {}, *options.automaticUpdates);
  }
  const Snapshot snapshot = core.snapshot();
  std::printf(
      "deviceId      %s\nincludeAudio  %s\nlowLatency    %s\nlogDirectory  %s\n"
      "updates       %s (automatic checks %s)\n",
      printable(snapshot.deviceId).c_str(), snapshot.includeAudio ? "on" : "off",
      snapshot.lowLatency ? "on" : "off", printable(snapshot.logDirectory).c_str(),
      printable(snapshot.updateStatus).c_str(), snapshot.automaticUpdates ? "on" : "off");
  // A choice the update integration could not take (updates not configured) fails.
  if (options.automaticUpdates && snapshot.automaticUpdates != *options.automaticUpdates) {
    std::fprintf(stderr, "lumaro-remote: automatic updates unavailable: %s\n",
                 printable(snapshot.updateStatus).c_str());
    return 1;
  }
  return 0;
}

}  // namespace lumaro::remote::app
