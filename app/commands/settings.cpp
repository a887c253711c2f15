// lumaro-remote settings: the settings that exist (device id, remote audio) and where
// the logs go; --audio changes the audio preference and saves it.
#include <cstdio>

#include "app/commands/commands.h"
#include "app/printable.h"

namespace lumaro::remote::app {

int runSettings(NativeClient& core, const Options& options) {
  if (options.audio) {
    core.command(NativeCommand::SetRemoteAudio, {}, *options.audio);
    core.saveSettings();
  }
  const Snapshot snapshot = core.snapshot();
  std::printf("deviceId      %s\nincludeAudio  %s\nlogDirectory  %s\n",
              printable(snapshot.deviceId).c_str(), snapshot.includeAudio ? "on" : "off",
              printable(snapshot.logDirectory).c_str());
  return 0;
}

}  // namespace lumaro::remote::app
