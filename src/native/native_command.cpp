#include "native/native_command.h"

#include <mutex>
#include <stdexcept>

namespace lumaro::remote {

void runNativeCommand(NativeInstance& instance, int command, const std::string& text, bool flag) {
  if (command < 1 || command > 8) {
    throw std::runtime_error("Unknown native command");
  }
  const std::shared_ptr<RemoteService> service = serviceOf(instance);
  switch (command) {
    case 1:  // set Host mode
      if (service) service->setHostEnabled(flag);
      return;
    case 2: {  // connect to a device of the snapshot's list, by its "id"
      if (!service) return;
      const ServiceStatus status = service->statusCopy();
      for (const ReachableDevice& device : status.devices) {
        if (device.device.key == text) {
          service->connect(device, flag);
          return;
        }
      }
      throw std::runtime_error("Device is no longer reachable");
    }
    case 3:  // disconnect
      if (service) service->disconnect();
      return;
    case 4:  // answer pairing
      if (service) service->answerPairing(text, flag);
      return;
    case 5: {  // set remote audio: the instance's copy, saved by lmr_save_settings
      {
        const std::lock_guard lock(instance.settingsMutex);
        instance.includeAudio = flag;
      }
      if (service) service->setIncludeAudio(flag);
      return;
    }
    case 6:  // check for updates
    case 7:  // set automatic updates
      // These act on the update integration; without one they do nothing.
      return;
    case 8:  // stop hosting and disconnect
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
