/*
 * Finds which local network interface a discovered entry came from and what kind of link it is.
 * interfaceIndexOf reads the number after the id's last "%". interfaceName turns that index into a
 * name through if_indextoname. linkKind classifies the name by looking in that interface's folder
 * under classNet.
 */
#include "app/network_link.h"

#include <net/if.h>

#include <charconv>
#include <fstream>
#include <system_error>

namespace lumaro::remote::app {

namespace fs = std::filesystem;

std::optional<unsigned> interfaceIndexOf(const std::string& id) {
  const auto percent = id.rfind('%');
  if (percent == std::string::npos || percent + 1 == id.size()) return std::nullopt;
  unsigned index = 0;
  const char* begin = id.data() + percent + 1;
  const char* end = id.data() + id.size();
  const auto [ptr, ec] = std::from_chars(begin, end, index);
  // Trailing characters, an overflow of unsigned and index 0 all give nothing; for "x%3a"
  // from_chars stops at "a", so ptr is not end.
  if (ec != std::errc() || ptr != end || index == 0) return std::nullopt;
  return index;
}

std::string interfaceName(unsigned index) {
  char name[IF_NAMESIZE] = {};
  return ::if_indextoname(index, name) != nullptr ? std::string(name) : std::string();
}

std::string linkKind(const std::string& interface, const fs::path& classNet) {
  // The name comes from the kernel, but it still must not walk out of the folder.
  if (interface.empty() || interface == "." || interface == ".." ||
      interface.find('/') != std::string::npos) {
    return "unknown";
  }
  const fs::path folder = classNet / interface;
  std::error_code error;
  if (fs::exists(folder / "wireless", error) || fs::exists(folder / "phy80211", error)) {
    return "wireless";
  }
  std::ifstream typeFile(folder / "type");
  int type = 0;
  if (typeFile >> type && type == 1 && fs::exists(folder / "device", error)) return "wired";
  return "unknown";
}

}  // namespace lumaro::remote::app
