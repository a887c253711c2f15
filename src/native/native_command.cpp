#include "native/native_command.h"

#include <mutex>
#include <stdexcept>

namespace lumaro::remote {

void runNativeCommand(NativeInstance& instance, int command, const std::string& /*text*/,
                      bool flag) {
  switch (command) {
    case 1:  // set Host mode
    case 2:  // connect
    case 3:  // disconnect
    case 4:  // answer pairing
    case 8:  // stop hosting and disconnect
      // These act on the service; an instance without one does nothing.
      return;
    case 5: {  // set remote audio: the instance's copy, saved by lmr_save_settings
      const std::lock_guard lock(instance.settingsMutex);
      instance.includeAudio = flag;
      return;
    }
    case 6:  // check for updates
    case 7:  // set automatic updates
      // These act on the update integration; without one they do nothing.
      return;
    default:
      throw std::runtime_error("Unknown native command");
  }
}

}  // namespace lumaro::remote
