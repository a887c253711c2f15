/*
 * Runs update checks on a worker thread and carries a found update from the offer through to the
 * installer. initialise validates the config, claims the process-wide slot and starts the thread.
 * The thread sleeps on wake_ until a manual request or the daily due time, then calls runCheck
 * outside the lock. runCheck fetches and parses the feed, passes it with the current and skipped
 * versions to newestUpdate and asks the dialogs. install downloads into a private folder, verifies
 * the Ed25519 signature, asks the UI through the gate and launches the installer. mutex_ guards
 * status, flags and preferences, and closing_ is polled by each transfer's progress callback.
 */
#include "updates/updater.h"

#include <chrono>
#include <system_error>

#include "base/private_directory.h"
#include "updates/update_signature.h"
#include "updates/update_transfer.h"

namespace lumaro::remote {

namespace {

constexpr std::int64_t kCheckInterval = 86400;  // seconds: the daily automatic check
// The feed is fetched with at most 1 << 20 = 1,048,576 bytes.
constexpr std::size_t kFeedLimit = 1 << 20;
constexpr const char* kErrorText = "WinSparkle update error; see updater dialog for details";

// The callbacks of the update framework reach its one updater through this slot, so a
// process has at most one initialised updater.
std::atomic<Updater*> activeUpdater{nullptr};

std::int64_t secondsNow() {
  return std::chrono::duration_cast<std::chrono::seconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// The package's file name from the last segment of its URL: letters, digits and ._+~-
// only, so it can name a file in the private folder and nothing else.
std::optional<std::string> packageName(const std::string& url) {
  const std::string path = url.substr(0, url.find_first_of("?#"));
  const std::string name = path.substr(path.rfind('/') + 1);
  if (name.empty() || name == "." || name == "..") return std::nullopt;
  for (const char c : name) {
    const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                       c == '.' || c == '_' || c == '+' || c == '~' || c == '-';
    if (!plain) return std::nullopt;
  }
  return name;
}

}  // namespace

Updater::Updater(UpdateConfig config, std::shared_ptr<BufferedLogger> logger, UpdateNotify notify,
                 UpdatePlatform platform)
    : config_(std::move(config)),
      logger_(std::move(logger)),
      notify_(std::move(notify)),
      platform_(std::move(platform)),
      gate_(platform_.preparationLimit) {}

Updater::~Updater() {
  // Stopped first so that a running fetch or download ends at its next progress report. Cancelling
  // the gate then wakes a wait for the UI, and the worker's stop wakes its timed sleep before the
  // join.
  closing_.request_stop();
  gate_.cancel();
  if (worker_.joinable()) {
    worker_.request_stop();
    worker_.join();
  }
  Updater* self = this;
  // Clears the slot only if this instance holds it, leaving another instance's claim untouched.
  activeUpdater.compare_exchange_strong(self, nullptr);
}

void Updater::log(LogLevel level, const std::string& text) const {
  if (logger_) logger_->log(LogCategory::Update, level, text);
}

void Updater::notify(int code) const {
  if (notify_) notify_(code);
}

void Updater::initialise() {
  const std::lock_guard lock(mutex_);
  if (initialised_) return;
  // A bad config stops here with its message in status_, before the slot is taken, so a failed
  // instance never blocks another.
  if (const auto problem = updateConfigProblem(config_)) {
    status_ = "WinSparkle 0.9.4: " + *problem;
    log(LogLevel::Warning, status_);
    return;
  }
  Updater* none = nullptr;
  if (!activeUpdater.compare_exchange_strong(none, this)) {
    status_ = "WinSparkle is already in use.";
    return;
  }
  preferences_ = loadUpdatePreferences(config_.dataDirectory);
  initialised_ = true;
  status_ = "WinSparkle 0.9.4: HTTPS updates with Ed25519 signature verification.";
  log(LogLevel::Info, "WinSparkle initialized; daily automatic checks follow user preference");
  // Started last, after initialised_ and preferences_ are set, while the mutex is still held; the
  // worker's first step waits for that mutex.
  worker_ = std::jthread([this](std::stop_token stop) { work(stop); });
}

void Updater::checkNow() {
  const std::lock_guard lock(mutex_);
  if (!initialised_) return;
  log(LogLevel::Info, "Manual update check requested");
  // Set under the lock so the worker's predicate cannot miss it between its check and its wait.
  checkRequested_ = true;
  wake_.notify_all();
}

void Updater::setAutomaticChecks(bool on) {
  const std::lock_guard lock(mutex_);
  if (!initialised_) return;
  preferences_.automaticChecks = on;
  if (!saveUpdatePreferences(config_.dataDirectory, preferences_)) {
    log(LogLevel::Warning, "Update preferences could not be saved");
  }
  log(LogLevel::Info,
      on ? "Automatic update checks enabled (24 hours)" : "Automatic update checks disabled");
  // Wakes the worker so it recomputes its due time with the new preference.
  wake_.notify_all();
}

bool Updater::automaticChecks() const {
  const std::lock_guard lock(mutex_);
  return initialised_ && preferences_.automaticChecks;
}

std::string Updater::status() const {
  const std::lock_guard lock(mutex_);
  return status_;
}

bool Updater::updateAvailable() const {
  const std::lock_guard lock(mutex_);
  return updateAvailable_;
}

void Updater::prepared(bool flushed) {
  gate_.recordUiPrepared(true);
  gate_.recordLogFlushed(flushed);
}

void Updater::declined() { gate_.recordUiPrepared(false); }
void Updater::recover() { gate_.recover(); }

void Updater::cancel() {
  gate_.cancel();
  const std::lock_guard lock(mutex_);
  wake_.notify_all();
}

bool Updater::pending() const { return gate_.pending(); }

void Updater::work(std::stop_token stop) {
  for (;;) {
    bool manual = false;
    {
      std::unique_lock lock(mutex_);
      for (;;) {
        if (stop.stop_requested()) return;
        if (checkRequested_) {
          checkRequested_ = false;
          manual = true;
          break;
        }
        // Example: a lastCheck of 1000 gives a due time of 87400; at now 87000 with checks on, the
        // worker sleeps min(400, 3600) = 400 s. A negative remainder never reaches the sleep,
        // because a due check breaks first, and max(..., 1) keeps every sleep at least one second.
        const std::int64_t due = preferences_.lastCheck + kCheckInterval;
        if (preferences_.automaticChecks && secondsNow() >= due) break;
        // Woken by a request, a changed preference or the stop; otherwise again at the due
        // time (or in an hour, when the clock was changed meanwhile).
        const std::int64_t wait =
            preferences_.automaticChecks ? std::min<std::int64_t>(due - secondsNow(), 3600) : 3600;
        wake_.wait_for(lock, stop, std::chrono::seconds(std::max<std::int64_t>(wait, 1)),
                       [this] { return checkRequested_; });
      }
    }
    // Runs without the mutex, so status and preference calls stay answerable during a long
    // transfer.
    runCheck(manual);
  }
}

void Updater::reportError() {
  log(LogLevel::Error, kErrorText);
  notify(3);
}

void Updater::dismissed() {
  log(LogLevel::Info, "Update dialog dismissed");
  notify(3);
}

void Updater::runCheck(bool) {
  std::string skipped;
  {
    const std::lock_guard lock(mutex_);
    if (!initialised_) return;
    // The check time is recorded and saved before the fetch, so a failed check also waits a full
    // day before the next automatic one; the save's result is not checked.
    preferences_.lastCheck = secondsNow();
    saveUpdatePreferences(config_.dataDirectory, preferences_);
    skipped = preferences_.skippedVersion;
  }
  std::optional<AppcastItem> item;
  // Returns false once closing_ is requested, which ends the fetch with an exception.
  const auto keepGoing = [stop = closing_.get_token()](std::uint64_t) {
    return !stop.stop_requested();
  };
  try {
    item = newestUpdate(
        parseAppcast(fetchUpdateText(config_.appcastUrl, config_.caFile, kFeedLimit, keepGoing)),
        config_.version, skipped);
  } catch (const std::exception& error) {
    // A failure caused by closing is logged as information and sends no notification.
    if (closing_.stop_requested()) {
      log(LogLevel::Info, "Update check ended: the program is closing");
      return;
    }
    log(LogLevel::Warning, std::string("Update check failed: ") + error.what());
    reportError();
    return;
  }
  if (!item) {
    log(LogLevel::Info, "No newer update found");
    return;
  }
  log(LogLevel::Info, "A newer version was found; download signature must still be verified");
  {
    const std::lock_guard lock(mutex_);
    // Set before the dialogs are asked, so updateAvailable() reports the update even when there is
    // no display.
    updateAvailable_ = true;
  }
  if (!platform_.dialogs || !platform_.dialogs->available()) {
    log(LogLevel::Info, "Update " + item->version + " is available; no display to offer it on");
    return;
  }
  switch (platform_.dialogs->offer(*item)) {
    case UpdateChoice::Install:
      install(*item);
      return;
    case UpdateChoice::Skip: {
      // The lock ends with this block, before dismissed() calls the UI's notification callback.
      const std::lock_guard lock(mutex_);
      preferences_.skippedVersion = item->version;
      saveUpdatePreferences(config_.dataDirectory, preferences_);
      updateAvailable_ = false;
    }
      dismissed();
      return;
    case UpdateChoice::Later:
      dismissed();
      return;
  }
}

void Updater::install(const AppcastItem& item) {
  const std::filesystem::path folder = config_.dataDirectory / "Updates";
  const auto name = packageName(item.url);
  if (!name || base::makePrivateDirectory(folder) != 0) {
    reportError();
    return;
  }
  // Any leftover package is removed first, because downloadUpdate creates its target exclusively.
  const std::filesystem::path package = folder / *name;
  std::error_code ignored;
  std::filesystem::remove(package, ignored);
  // The framework's download dialog: closing it cancels, like dismissing the offer.
  std::unique_ptr<DownloadProgress> progress = platform_.dialogs->downloadProgress(item);
  bool cancelled = false;
  const auto onProgress = [&](std::uint64_t received) {
    // A closed window sets cancelled, which stays set; the return value ends the transfer on
    // either that or closing.
    if (progress && !progress->update(received, item.length)) cancelled = true;
    return !cancelled && !closing_.stop_requested();
  };
  try {
    downloadUpdate(item.url, config_.caFile, package, item.length, onProgress);
  } catch (const std::exception& error) {
    // The window is closed before anything else. Closing is checked before the user's cancel, so
    // shutting down during a download sends no notification.
    progress.reset();
    if (closing_.stop_requested()) {
      log(LogLevel::Info, "Update download cancelled: the program is closing");
      return;
    }
    if (cancelled) {
      log(LogLevel::Info, "Update download cancelled");
      dismissed();
      return;
    }
    log(LogLevel::Warning, std::string("Update download refused: ") + error.what());
    reportError();
    return;
  }
  // Shows the full length once before the window closes.
  if (progress) progress->update(item.length, item.length);
  progress.reset();
  // Only a signature that matches the configured key lets the package stay; on a mismatch the file
  // is deleted.
  if (!verifyUpdateSignature(package, item.edSignature, config_.publicKey)) {
    std::filesystem::remove(package, ignored);
    log(LogLevel::Warning, "Update download refused: the Ed25519 signature does not match");
    reportError();
    return;
  }
  if (!platform_.dialogs->readyToInstall(item)) {
    dismissed();
    return;
  }
  // The framework's "can shut down" question.
  const bool allowed = gate_.awaitPreparation(notify_ ? std::function<void()>([this] { notify(1); })
                                                      : std::function<void()>());
  if (!allowed) {
    log(LogLevel::Warning,
        "Update installation blocked: preparation declined, failed or timed out");
    notify(3);
    return;
  }
  // Notification 2 follows only when the installer step reports 1.
  if (runInstaller(package, item.edSignature) == 1) notify(2);  // the framework's shutdown request
}

int Updater::runInstaller(const std::filesystem::path& package, const std::string& signature) {
  // Exactly ".deb", case and all: nothing else is handed to the installer.
  const bool deb = package.has_filename() && package.extension() == ".deb";
  if (!deb || !platform_.launchInstaller || !platform_.launchInstaller(package, signature)) {
    reportError();
    return -1;
  }
  return 1;
}

}  // namespace lumaro::remote
