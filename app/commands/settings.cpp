// lumaro-remote settings: the settings that exist (device id, remote audio, low latency)
// and where the logs go; --audio and --low-latency change a preference and save it.
#include <cstdio>

#include "app/commands/commands.h"
#include "app/printable.h"

namespace lumaro::remote::app {

int runSettings(NativeClient& core, const Options& options) {
  if (options.audio) core.command(NativeCommand::SetRemoteAudio, {}, *options.audio);
  if (options.lowLatencySetting) {
    core.command(NativeCommand::SetLowLatency, {}, *options.lowLatencySetting);
  }
  if (options.audio || options.lowLatencySetting) core.saveSettings();
  const Snapshot snapshot = core.snapshot();
  std::printf("deviceId      %s\nincludeAudio  %s\nlowLatency    %s\nlogDirectory  %s\n",
              printable(snapshot.deviceId).c_str(), snapshot.includeAudio ? "on" : "off",
              snapshot.lowLatency ? "on" : "off", printable(snapshot.logDirectory).c_str());
  return 0;
}

}  // namespace lumaro::remote::app
