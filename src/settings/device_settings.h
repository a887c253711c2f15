#pragma once

#include <string>

namespace lumaro::remote {

// What settings-v1.ini holds: the device identifier peers see (a 36-character
// lower-case UUID text, fixed once created) and the system-audio preference.
struct DeviceSettings {
  std::string deviceId;
  bool includeAudio = false;
};

}  // namespace lumaro::remote
