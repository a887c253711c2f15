/*
 * Builds, runs and tears down the native instance that the exported handle points to. Open locks
 * the data directory outside smoke mode, starts the logger, reads identity and preferences, then
 * starts the service; close stops updates, then the service, then the logger. The service and
 * updater are moved out under their mutexes and stopped or destroyed after unlocking, so a thread
 * that took a reference keeps a live object. Preference fields are read and written only under
 * settingsMutex.
 */
#include "native/native_instance.h"

#include <chrono>

#include "base/steady_time.h"
#include "desktop/host_display.h"
#include "native/computer_name.h"
#include "native/platform_host.h"
#include "service/lan_network_side.h"
#include "settings/data_directory.h"
#include "settings/settings_error.h"
#include "settings/settings_file.h"
#include "settings/viewer_latency_file.h"
#include "usage/host_event_sink.h"

namespace lumaro::remote {

namespace {

// A settings file that is saved but whose folder could not be synced is a saved file; the
// user's log hears of it as a warning.
SettingsStorage settingsStorage(const NativeInstance& instance) {
  SettingsStorage storage;
  // The warning callback holds the logger as a raw pointer, so it depends on the instance's logger
  // still living whenever this storage warns.
  storage.warn = [logger = instance.logger.get()](const std::string& line) {
    logger->log(LogCategory::Settings, LogLevel::Warning, line);
  };
  return storage;
}

}  // namespace

std::filesystem::path settingsPath(const NativeInstance& instance) {
  return instance.dataDirectory / "settings-v1.ini";
}

std::filesystem::path viewerLatencyPath(const NativeInstance& instance) {
  return instance.dataDirectory / kViewerLatencyFileName;
}

std::unique_ptr<NativeInstance> openNativeInstance(bool smokeMode) {
  return openNativeInstance(smokeMode, NativeBuildConfig{});
}

std::unique_ptr<NativeInstance> openNativeInstance(bool smokeMode, NativeBuildConfig build) {
  auto instance = std::make_unique<NativeInstance>();
  instance->smokeMode = smokeMode;
  instance->usageEndpoint = std::move(build.usageEndpoint);
  instance->updateConfig = std::move(build.updateConfig);
  instance->updatePlatform = std::move(build.updatePlatform);
  instance->dataDirectory = smokeMode ? platform::smokeDataDirectory() : dataDirectory();
  // Taken before the logger or the settings touch the directory, so a second instance on it is
  // refused before writing anything.
  if (!smokeMode) instance->dataDirectoryLock = DataDirectoryLock::acquire(instance->dataDirectory);
  instance->computerName = computerNameFrom(platform::hostName());
  instance->logger =
      std::make_shared<BufferedLogger>(BufferedLogger::dailyFiles(instance->dataDirectory / "Logs"),
                                       LogObserver{}, std::chrono::milliseconds(30000));

  // Warnings go to the logger built just above; a throw here, as for a damaged settings file, ends
  // the open and the unique_ptr releases what was built.
  const DeviceSettings settings = loadSettings(settingsPath(*instance), settingsStorage(*instance));
  {
    const std::lock_guard lock(instance->settingsMutex);
    instance->deviceId = settings.deviceId;
    instance->includeAudio = settings.includeAudio;
  }
  // The low-latency preference is an extra: a damaged file of it must not keep the
  // program from opening. It reads as off, and the next save writes it again.
  bool lowLatency = false;
  try {
    lowLatency = loadLowLatency(viewerLatencyPath(*instance));
  } catch (const SettingsError& error) {
    instance->logger->log(LogCategory::Settings, LogLevel::Warning,
                          std::string(error.what()) + "; low-latency mode off");
  }
  {
    const std::lock_guard lock(instance->settingsMutex);
    instance->lowLatency = lowLatency;
  }
  // In smoke mode no service starts, so service commands on this instance do nothing.
  if (!smokeMode) startNativeService(*instance);
  instance->logger->log(LogCategory::UI, LogLevel::Info, "WPF application initialized");
  return instance;
}

std::shared_ptr<RemoteService> serviceOf(const NativeInstance& instance) {
  const std::lock_guard lock(instance.serviceMutex);
  return instance.service;
}

std::shared_ptr<RemoteService> serviceWithDueImage(const NativeInstance& instance) {
  std::shared_ptr<RemoteService> service = serviceOf(instance);
  if (service) {
    // Advances the presentation to the image due at this steady-clock instant, in nanoseconds,
    // before the caller reads anything.
    service->takeDueImage(base::steadyNowNs());
  }
  return service;
}

void startNativeService(NativeInstance& instance) {
  const std::lock_guard lock(instance.serviceMutex);
  // The check and the build both run under serviceMutex, so two concurrent starts cannot both
  // create a service; settingsMutex nests inside it.
  if (instance.service) return;
  ServiceConfig config;
  {
    const std::lock_guard settings(instance.settingsMutex);
    config.deviceId = instance.deviceId;
    config.includeAudio = instance.includeAudio;
    config.lowLatency = instance.lowLatency;
  }
  config.deviceName = instance.computerName;
  config.logger = instance.logger;
  config.dataDirectory = instance.dataDirectory;
  config.networkSide = std::make_shared<LanNetworkSide>();
  config.hostModeCheck = checkHostDisplay;
  // A new reporter with every service start; it lives as long as the service and its
  // sessions hold the sink.
  config.hostEventSink =
      makeHostEventSink(instance.logger, instance.usageEndpoint, doNotTrackRequested());
  instance.service = std::make_shared<RemoteService>(std::move(config));
}

void stopNativeService(NativeInstance& instance) {
  std::shared_ptr<RemoteService> service;
  {
    const std::lock_guard lock(instance.serviceMutex);
    // Moving leaves instance.service empty, so later serviceOf calls see no service even before
    // the stop finishes.
    service = std::move(instance.service);
  }
  // Joined here even if a snapshot on another thread still holds a reference.
  if (service) service->stop();
}

void startInstanceUpdates(NativeInstance& instance, void (*dispatch)(int)) {
  // The old updater is destroyed before the new one is built and initialised; replaced below only
  // catches one installed by a concurrent start in between.
  stopInstanceUpdates(instance);
  UpdateConfig config = instance.updateConfig;
  config.disabled = instance.smokeMode;
  config.dataDirectory = instance.dataDirectory;
  UpdatePlatform platform = instance.updatePlatform;
  // Empty platform members fall back to the display dialogs and the installer launcher.
  if (!platform.dialogs) platform.dialogs = makeDisplayDialogs();
  if (!platform.launchInstaller) platform.launchInstaller = makePkexecLauncher();
  auto updater =
      std::make_unique<Updater>(std::move(config), instance.logger, dispatch, std::move(platform));
  updater->initialise();
  std::unique_ptr<Updater> replaced;
  {
    const std::lock_guard lock(instance.updaterMutex);
    replaced = std::move(instance.updater);
    instance.updater = std::move(updater);
  }
}

void stopInstanceUpdates(NativeInstance& instance) {
  std::unique_ptr<Updater> updater;
  {
    const std::lock_guard lock(instance.updaterMutex);
    // The moved-out updater is destroyed as this function returns, after the lock is released.
    updater = std::move(instance.updater);
  }
}

void closeNativeInstance(std::unique_ptr<NativeInstance> instance) {
  // Updates go first, then the service, and the logger last, so the stop line and everything the
  // others logged still get written.
  stopInstanceUpdates(*instance);
  stopNativeService(*instance);
  instance->logger->log(LogCategory::UI, LogLevel::Info, "WPF application stopped");
  instance->logger->stop();
}

void saveInstanceSettings(const NativeInstance& instance) {
  // saveMutex is held across both files, so overlapping saves write one after the other.
  const std::lock_guard saving(instance.saveMutex);
  DeviceSettings settings;
  bool lowLatency = false;
  {
    const std::lock_guard lock(instance.settingsMutex);
    settings.deviceId = instance.deviceId;
    settings.includeAudio = instance.includeAudio;
    lowLatency = instance.lowLatency;
  }
  // Settings file first; if it throws, the low-latency file is left as it was.
  saveSettings(settingsPath(instance), settings, settingsStorage(instance));
  saveLowLatency(viewerLatencyPath(instance), lowLatency);
}

}  // namespace lumaro::remote
