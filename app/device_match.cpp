#include "app/device_match.h"

#include <algorithm>

namespace lumaro::remote::app {

namespace {

// The first entry of each distinct device id that passes the test, in list order.
template <typename Test>
std::vector<ListedDevice> firstPerDevice(const std::vector<ListedDevice>& devices, Test test) {
  std::vector<ListedDevice> found;
  for (const ListedDevice& device : devices) {
    if (!test(device)) continue;
    const bool known = std::any_of(found.begin(), found.end(), [&](const ListedDevice& other) {
      return other.deviceId == device.deviceId;
    });
    if (!known) found.push_back(device);
  }
  return found;
}

}  // namespace

DeviceMatch matchDevice(const std::vector<ListedDevice>& devices, const std::string& query) {
  if (query.empty()) return {};
  // An exact id names one entry (one link) of its device: connect over that link.
  const auto exactId = std::find_if(devices.begin(), devices.end(),
                                    [&](const ListedDevice& d) { return d.id == query; });
  if (exactId != devices.end()) return {DeviceMatch::Kind::Unique, {*exactId}};
  std::vector<ListedDevice> found = firstPerDevice(devices, [&](const ListedDevice& d) {
    return d.name == query || d.deviceId == query || d.id == query;
  });
  if (found.empty()) {
    found = firstPerDevice(devices, [&](const ListedDevice& d) {
      return d.name.starts_with(query) || d.deviceId.starts_with(query) || d.id.starts_with(query);
    });
  }
  if (found.empty()) return {};
  const auto kind = found.size() == 1 ? DeviceMatch::Kind::Unique : DeviceMatch::Kind::Ambiguous;
  return {kind, std::move(found)};
}

}  // namespace lumaro::remote::app
