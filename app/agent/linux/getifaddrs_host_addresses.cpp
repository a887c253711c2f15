/*
 * Walks the getifaddrs list once and keeps each IPv6 entry of an interface that is up and not
 * loopback, formatted by inet_ntop with "%" and the interface name appended; a failing getifaddrs
 * gives an empty list.
 */
#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>

#include "app/agent/host_addresses.h"

namespace lumaro::remote::app {

std::vector<std::string> hostAddresses() {
  std::vector<std::string> addresses;
  ifaddrs* list = nullptr;
  if (::getifaddrs(&list) != 0) return addresses;
  for (const ifaddrs* entry = list; entry != nullptr; entry = entry->ifa_next) {
    // An interface without an address has a null ifa_addr, so that is checked before its family is
    // read.
    if (entry->ifa_addr == nullptr || entry->ifa_addr->sa_family != AF_INET6) continue;
    if ((entry->ifa_flags & IFF_UP) == 0 || (entry->ifa_flags & IFF_LOOPBACK) != 0) continue;
    const auto* address = reinterpret_cast<const sockaddr_in6*>(entry->ifa_addr);
    char text[INET6_ADDRSTRLEN] = {};
    if (::inet_ntop(AF_INET6, &address->sin6_addr, text, sizeof text) == nullptr) continue;
    addresses.push_back(std::string(text) + "%" + entry->ifa_name);
  }
  ::freeifaddrs(list);
  return addresses;
}

}  // namespace lumaro::remote::app
