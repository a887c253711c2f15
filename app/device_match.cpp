#include "app/device_match.h"

#include <algorithm>
#include <string_view>

namespace lumaro::remote::app {

namespace {

// The link an entry was found on: the interface index after the key's last '%'.
std::string_view linkOf(const std::string& id) {
  const auto percent = id.rfind('%');
  return percent == std::string::npos ? std::string_view{} : std::string_view(id).substr(percent);
}

// The first entry of each device that passes the test, in list order. One device is
// listed once per link with one device id; two entries with one device id on the same
// link are two different advertisers (anyone can claim an id), so both count.
template <typename Test>
std::vector<ListedDevice> firstPerDevice(const std::vector<ListedDevice>& devices, Test test) {
  std::vector<ListedDevice> found;
  for (const ListedDevice& device : devices) {
    if (!test(device)) continue;
    const bool claimsTheSameLink = std::any_of(devices.begin(), devices.end(), [&](const auto& o) {
      return o.id != device.id && o.deviceId == device.deviceId &&
             linkOf(o.id) == linkOf(device.id);
    });
    const bool known = std::any_of(found.begin(), found.end(), [&](const ListedDevice& other) {
      return other.deviceId == device.deviceId;
    });
    if (!known || claimsTheSameLink) found.push_back(device);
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
