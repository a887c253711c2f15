#pragma once

// Picks the device a user means on the command line. A device is listed once per link
// it was found on (same device id, different ids), so matches are counted per device id.

#include <string>
#include <vector>

#include "app/snapshot.h"

namespace lumaro::remote::app {

struct DeviceMatch {
  enum class Kind { None, Unique, Ambiguous };
  Kind kind = Kind::None;
  // Unique: the first listed entry of the device. Ambiguous: the first entry of each
  // matching device, in list order.
  std::vector<ListedDevice> devices;
};

// query matches an entry when it is a prefix of its name, device id or id. An exact
// name, device id or id wins over prefixes, so a full name that is also the prefix of
// another device's name still picks its own device.
DeviceMatch matchDevice(const std::vector<ListedDevice>& devices, const std::string& query);

}  // namespace lumaro::remote::app
