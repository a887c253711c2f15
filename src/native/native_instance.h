#pragma once

#include <atomic>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "logging/buffered_logger.h"
#include "native/data_directory_lock.h"
#include "service/remote_service.h"
#include "updates/updater.h"
#include "usage/usage_endpoint.h"
#include "window/viewer_window.h"

namespace lumaro::remote {

// What one lmr_open builds; the handle the UI holds is a pointer to it.
// There is no update integration yet: the update calls answer as the "no update
// integration" case.
struct NativeInstance {
  // Held from the open to the end (first member, so released last): no second instance
  // uses the same data directory meanwhile. Not taken in smoke mode, whose directory is
  // this process's own.
  DataDirectoryLock dataDirectoryLock;
  std::shared_ptr<BufferedLogger> logger;
  std::filesystem::path dataDirectory;
  std::string computerName;
  bool smokeMode = false;
  // Where the Host's usage events go: fixed at build time, or by a test program.
  UsageEndpoint usageEndpoint;
  // The update feed and key: fixed at build time, or by a test program.
  UpdateConfig updateConfig;
  UpdatePlatform updatePlatform;

  // The update integration, made by lmr_start_updates. Every call into it is short and
  // made under updaterMutex; a replaced or closed one is destroyed outside it, because
  // its thread may be inside the UI's dispatch, which may call back into the exports.
  mutable std::mutex updaterMutex;
  std::unique_ptr<Updater> updater;

  // The running service; empty in smoke mode and after lmr_prepare_update. Callers take
  // a reference under serviceMutex and use it after unlocking, so a snapshot or command
  // on one thread never meets a service destroyed on another.
  mutable std::mutex serviceMutex;
  std::shared_ptr<RemoteService> service;

  // The native Viewer window (native_viewer.h): created, fed and destroyed only on the
  // UI thread that ticks; declared after the service, so it goes first.
  std::unique_ptr<ViewerWindow> viewerWindow;
  // That UI thread: the first one to call lmr_tick. The window's X connection, renderer
  // and the pointer above are not shared between threads, so the others are refused.
  std::atomic<std::thread::id> windowThread{};

  // Guards deviceId, includeAudio and lowLatency, which the UI may read and change from
  // any thread.
  mutable std::mutex settingsMutex;
  std::string deviceId;
  bool includeAudio = false;
  bool lowLatency = false;  // kept in viewerLatencyPath, not in the settings file

  // Serialises saves of this instance: every save goes through the one temporary
  // file beside settings-v1.ini, so two at once would truncate each other's
  // temporary file and rename a half-written one into place. Taken before
  // settingsMutex, so the file ends with the values of the last save.
  mutable std::mutex saveMutex;
};

// Builds an instance: data directory (outside smoke mode locked for this instance),
// logger on <data>/Logs, settings file and, outside smoke mode, the service.
// Throws with the failing step's text; whatever was built is released.
std::unique_ptr<NativeInstance> openNativeInstance(bool smokeMode);

// What the build fixes and lmr_open takes from it; a test program may open an instance
// with its own (a local server and its test authority).
struct NativeBuildConfig {
  UsageEndpoint usageEndpoint = builtInUsageEndpoint();
  UpdateConfig updateConfig = builtInUpdateConfig();
  // Empty members: the user's display and the installed helper.
  UpdatePlatform updatePlatform;
};
std::unique_ptr<NativeInstance> openNativeInstance(bool smokeMode, NativeBuildConfig build);

// Stops the service, logs the stop and stops the logger, which writes out everything it holds.
void closeNativeInstance(std::unique_ptr<NativeInstance> instance);

// The service, or null when none runs. Any thread.
std::shared_ptr<RemoteService> serviceOf(const NativeInstance& instance);

// serviceOf, after the service's presentation moved on to the image due now
// (RemoteService::takeDueImage): what the window's tick and the status document read.
// Any thread.
std::shared_ptr<RemoteService> serviceWithDueImage(const NativeInstance& instance);

// Starts the service with the instance's identity, computer name, remote-audio and
// low-latency settings, unless one runs. Throws the service's start errors.
void startNativeService(NativeInstance& instance);

// Stops the service (its worker and session joined) and drops it; nothing when none runs.
void stopNativeService(NativeInstance& instance);

// Replaces the update integration with a new one that notifies dispatch, and initialises
// it (its status tells how that went). Any thread.
void startInstanceUpdates(NativeInstance& instance, void (*dispatch)(int));

// Destroys the update integration, if any, outside updaterMutex. Any thread but the
// updater's own.
void stopInstanceUpdates(NativeInstance& instance);

// Runs call with the update integration under updaterMutex, when there is one; the result
// of call, or fallback.
template <typename Result, typename Call>
Result withUpdater(const NativeInstance& instance, Result fallback, Call call) {
  const std::lock_guard lock(instance.updaterMutex);
  if (!instance.updater) return fallback;
  return call(*instance.updater);
}

// Writes deviceId and includeAudio, copied under settingsMutex, to the settings file,
// then lowLatency to its own file. Any thread; waits for a save of the same instance
// that is still writing.
void saveInstanceSettings(const NativeInstance& instance);

// "<data dir>/settings-v1.ini"
std::filesystem::path settingsPath(const NativeInstance& instance);
// "<data dir>/viewer-latency-v1.ini"
std::filesystem::path viewerLatencyPath(const NativeInstance& instance);

}  // namespace lumaro::remote
