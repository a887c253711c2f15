#include <net/if.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>

#include "net/interface_table.h"
#include "net/routes.h"

namespace lumaro::remote {
namespace {

std::string interfaceName(std::uint32_t index) {
  char name[IF_NAMESIZE] = {};
  return ::if_indextoname(index, name) == nullptr ? std::string() : std::string(name);
}

}  // namespace

NetworkKind classifyInterface(std::uint32_t interfaceIndex) {
  if (interfaceIndex == 0 || !interfaceIsUp(interfaceIndex)) {
    return NetworkKind::Unknown;
  }
  const std::string name = interfaceName(interfaceIndex);
  if (name.empty()) {
    return NetworkKind::Unknown;
  }
  namespace fs = std::filesystem;
  const fs::path device = fs::path("/sys/class/net") / name;
  std::error_code error;
  // sysfs shows the interfaces of the namespace it was mounted in, which may not be the
  // calling thread's: only trust it when it describes the same interface.
  std::ifstream indexFile(device / "ifindex");
  std::uint32_t sysfsIndex = 0;
  if (!(indexFile >> sysfsIndex) || sysfsIndex != interfaceIndex) {
    return NetworkKind::Unknown;
  }
  if (fs::exists(device / "wireless", error) || fs::exists(device / "phy80211", error)) {
    return NetworkKind::Wireless;
  }
  // Only hardware counts: virtual Ethernet devices (veth, bridges) have no "device" link.
  if (!fs::exists(device / "device", error)) {
    return NetworkKind::Unknown;
  }
  std::ifstream typeFile(device / "type");
  int type = -1;
  if (!(typeFile >> type)) {
    return NetworkKind::Unknown;
  }
  return type == 1 ? NetworkKind::Wired : NetworkKind::Unknown;  // 1 = ARPHRD_ETHER
}

}  // namespace lumaro::remote
