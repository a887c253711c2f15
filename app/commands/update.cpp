// lumaro-remote update: one manual check for a newer version. The updater offers it in
// its own dialogs on the user's display; without one the check only logs.
#include <chrono>
#include <cstdio>
#include <thread>

#include "app/commands/commands.h"
#include "app/printable.h"
#include "app/stop_signals.h"
#include "app/update_notifier.h"

namespace lumaro::remote::app {

namespace {

constexpr const char* kReady =
    "WinSparkle 0.9.4: HTTPS updates with Ed25519 signature verification.";
// How long to wait for an offer before saying none came: the feed's connect and
// transfer limits with room to spare.
constexpr auto kOfferWait = std::chrono::seconds(60);

}  // namespace

int runUpdate(NativeClient& core) {
  core.startUpdates();
  const std::string status = core.snapshot().updateStatus;
  std::printf("%s\n", printable(status).c_str());
  if (status != kReady) return 1;
  core.command(NativeCommand::CheckForUpdates);
  const auto until = std::chrono::steady_clock::now() + kOfferWait;
  bool offered = false;
  while (stopSignal() == 0) {
    if (answerUpdateNotifications(core, false) == UpdateStep::Exit) return 0;
    if (!offered && core.snapshot().updateAvailable) {
      offered = true;
      std::printf("A newer version is available.\n");
      std::fflush(stdout);
    }
    // Once offered, the dialogs and the installation take as long as the user does.
    if (!offered && std::chrono::steady_clock::now() > until) {
      std::printf("No newer version was offered; the log tells the check's outcome.\n");
      return 0;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return 0;
}

}  // namespace lumaro::remote::app
