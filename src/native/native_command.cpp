/*
 * Maps one numeric UI command onto the instance's running service, its stored Viewer preferences
 * or its update integration. The number is checked against the contiguous range from SET_HOST_MODE
 * to SET_LOW_LATENCY before anything is touched. The service is fetched once through serviceOf, so
 * every step of a command uses that one reference even if another thread stops the service
 * meanwhile. Without a service, the service commands return quietly.
 */
#include "native/native_command.h"

#include <mutex>
#include <stdexcept>

#include "lumaro_remote_native.h"

namespace lumaro::remote {

void runNativeCommand(NativeInstance& instance, int command, const std::string& text, bool flag) {
  if (command < LMR_COMMAND_SET_HOST_MODE || command > LMR_COMMAND_SET_LOW_LATENCY) {
    throw std::runtime_error("Unknown native command");
  }
  const std::shared_ptr<RemoteService> service = serviceOf(instance);
  switch (command) {
    case LMR_COMMAND_SET_HOST_MODE:
      if (service) service->setHostEnabled(flag);
      return;
    case LMR_COMMAND_CONNECT: {  // a device of the snapshot's list, by its "id"
      if (!service) return;
      // Matches against a copy of the service's current list; the id must equal the device key
      // byte for byte, so a prefix, an extra trailing byte or a different case finds nothing.
      const ServiceStatus status = service->statusCopy();
      for (const ReachableDevice& device : status.devices) {
        if (device.device.key == text) {
          service->connect(device, flag);
          return;
        }
      }
      throw std::runtime_error("Device is no longer reachable");
    }
    case LMR_COMMAND_DISCONNECT:
      if (service) service->disconnect();
      return;
    case LMR_COMMAND_ANSWER_PAIRING:
      if (service) service->answerPairing(text, flag);
      return;
    case LMR_COMMAND_SET_REMOTE_AUDIO: {  // the instance's copy, saved by lmr_save_settings
      {
        const std::lock_guard lock(instance.settingsMutex);
        instance.includeAudio = flag;
      }
      // The instance copy is written even without a service, so a later startNativeService starts
      // with it.
      if (service) service->setIncludeAudio(flag);
      return;
    }
    case LMR_COMMAND_SET_LOW_LATENCY: {  // like the audio preference: saved by lmr_save_settings
      {
        const std::lock_guard lock(instance.settingsMutex);
        instance.lowLatency = flag;
      }
      if (service) service->setLowLatency(flag);
      return;
    }
    // These act on the update integration; without one they do nothing.
    case LMR_COMMAND_CHECK_FOR_UPDATES:
      withUpdater(instance, 0, [](Updater& updater) {
        updater.checkNow();
        return 0;
      });
      return;
    case LMR_COMMAND_SET_AUTOMATIC_UPDATES:
      withUpdater(instance, 0, [&](Updater& updater) {
        updater.setAutomaticChecks(flag);
        return 0;
      });
      return;
    case LMR_COMMAND_STOP_HOSTING_AND_DISCONNECT:
      if (service) {
        service->setHostEnabled(false);
        service->disconnect();
      }
      return;
    default:
      return;
  }
}

}  // namespace lumaro::remote
