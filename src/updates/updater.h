#pragma once

#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "logging/buffered_logger.h"
#include "updates/appcast.h"
#include "updates/installer_launcher.h"
#include "updates/update_config.h"
#include "updates/update_dialogs.h"
#include "updates/update_gate.h"
#include "updates/update_preferences.h"

namespace lumaro::remote {

// The UI's notifications: 1 prepare for installation (answer within 60 s), 2 shut down
// now, 3 the update did not go ahead.
using UpdateNotify = std::function<void(int)>;

// What the updater reaches outside itself; tests give their own dialogs and launcher.
struct UpdatePlatform {
  std::shared_ptr<UpdateDialogs> dialogs;  // empty: no display
  InstallerLauncher launchInstaller;
  std::chrono::milliseconds preparationLimit = std::chrono::seconds(60);
};

// The update integration of one library instance: checks the feed (on request and once
// a day when the user wants it), offers a newer version, downloads and verifies it,
// waits for the UI to prepare and hands the package to the installer. Checks run on the
// updater's own thread; every other call may come from any thread.
class Updater {
 public:
  Updater(UpdateConfig config, std::shared_ptr<BufferedLogger> logger, UpdateNotify notify,
          UpdatePlatform platform);
  // Cancels any wait, ends a transfer in progress within about a second, ends the thread
  // and frees the process-wide slot.
  ~Updater();
  Updater(const Updater&) = delete;
  Updater& operator=(const Updater&) = delete;

  // Checks the configuration and takes the process's one updater slot; the status says
  // how it went. Nothing when already initialised.
  void initialise();

  void checkNow();
  void setAutomaticChecks(bool on);
  bool automaticChecks() const;

  std::string status() const;
  bool updateAvailable() const;

  // The UI's answers to notification 1 and its recovery.
  void prepared(bool flushed);
  void declined();
  void recover();
  void cancel();
  bool pending() const;

  // The check on the calling thread, for tests: what the thread runs on each request.
  void runCheck(bool manual);

 private:
  void work(std::stop_token stop);
  void log(LogLevel level, const std::string& text) const;
  void notify(int code) const;
  void reportError();
  void dismissed();
  // The installer step: 1 when it ran, -1 otherwise (logged, notification 3 sent).
  int runInstaller(const std::filesystem::path& package, const std::string& signature);
  void install(const AppcastItem& item);

  const UpdateConfig config_;
  const std::shared_ptr<BufferedLogger> logger_;
  const UpdateNotify notify_;
  const UpdatePlatform platform_;
  UpdateGate gate_;

  mutable std::mutex mutex_;
  std::condition_variable_any wake_;
  std::string status_ = "WinSparkle 0.9.4: not initialized.";
  bool initialised_ = false;
  bool updateAvailable_ = false;
  bool checkRequested_ = false;
  UpdatePreferences preferences_;
  // Requested when the instance closes: a transfer ends at its next progress report
  // instead of when the server gives up.
  std::stop_source closing_;
  std::jthread worker_;
};

}  // namespace lumaro::remote
