#pragma once

// The network link a discovered entry was found on: the interface index after the "%"
// of its id, its name, and whether it is wired or wireless.

#include <filesystem>
#include <optional>
#include <string>

namespace lumaro::remote::app {

// The interface index at the end of an id ("...%3"), if it has one.
std::optional<unsigned> interfaceIndexOf(const std::string& id);

// The interface's name (if_indextoname), or empty when the index is unknown here.
std::string interfaceName(unsigned index);

// "wired" for an Ethernet interface backed by a device, "wireless" for one with
// wireless or phy80211, "unknown" for everything else (veth, bridge, tun, loopback)
// and for names that are not plain interface names.
std::string linkKind(const std::string& interface,
                     const std::filesystem::path& classNet = "/sys/class/net");

}  // namespace lumaro::remote::app
