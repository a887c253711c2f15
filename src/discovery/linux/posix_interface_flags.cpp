/*
 * Answers two host questions with plain POSIX calls: whether an interface index names a loopback
 * interface, read from its flags through a throwaway IPv6 datagram socket, and the host's name,
 * with a fixed fallback.
 */
#include <net/if.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>

#include "base/unique_fd.h"
#include "discovery/interface_scan.h"

namespace lumaro::remote {

bool isLoopbackInterface(std::uint32_t interfaceIndex) {
  ifreq request{};
  if (::if_indextoname(interfaceIndex, request.ifr_name) == nullptr) return false;
  const base::UniqueFd probe(::socket(AF_INET6, SOCK_DGRAM | SOCK_CLOEXEC, 0));
  // An unknown index, a socket that cannot open or a failing ioctl all read as not loopback.
  if (!probe.valid() || ::ioctl(probe.get(), SIOCGIFFLAGS, &request) != 0) return false;
  return (request.ifr_flags & IFF_LOOPBACK) != 0;
}

std::string dnsHostName() {
  char name[257] = {};
  // The buffer is zeroed and gethostname may fill only 256 bytes, so byte 256 stays a terminator
  // even if the name is cut short.
  if (::gethostname(name, sizeof name - 1) != 0 || name[0] == '\0') return "Linux PC";
  return std::string(name, ::strnlen(name, 256));
}

}  // namespace lumaro::remote
