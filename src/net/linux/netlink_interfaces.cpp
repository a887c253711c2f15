/*
 * Reads the kernel's IPv6 address and route tables over rtnetlink. listUpInterfaceAddresses joins
 * two sources: getifaddrs link entries give the indexes of interfaces that are up and running, and
 * an RTM_GETADDR dump gives each IPv6 address with its duplicate-detection flags. Addresses on
 * interfaces outside that set, with index 0, or multicast, are dropped. routeTo sends one
 * RTM_GETROUTE query for a single destination address and reads the single reply. Each call opens
 * its own netlink socket, which UniqueFd closes on return, so calls share no state.
 */
#include <ifaddrs.h>
#include <linux/if_addr.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <net/if.h>
#include <netpacket/packet.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <memory>
#include <set>
#include <span>

#include "base/unique_fd.h"
#include "net/interface_table.h"

namespace lumaro::remote {
namespace {

// Lets unique_ptr free the getifaddrs list on every return path.
struct IfaddrsDeleter {
  void operator()(ifaddrs* list) const { ::freeifaddrs(list); }
};

// Indexes of the interfaces with IFF_UP and IFF_RUNNING, from the link-layer entries.
std::optional<std::set<std::uint32_t>> upInterfaces() {
  ifaddrs* raw = nullptr;
  // A getifaddrs failure makes the result unavailable rather than empty, so callers can tell an
  // unreadable table from no interfaces.
  if (::getifaddrs(&raw) != 0) {
    return std::nullopt;
  }
  const std::unique_ptr<ifaddrs, IfaddrsDeleter> list(raw);
  std::set<std::uint32_t> up;
  for (const ifaddrs* entry = list.get(); entry != nullptr; entry = entry->ifa_next) {
    // Only AF_PACKET entries carry the interface index, in sockaddr_ll; the set keeps each index
    // once.
    if (entry->ifa_addr == nullptr || entry->ifa_addr->sa_family != AF_PACKET) {
      continue;
    }
    // IFF_UP is the administrative state and IFF_RUNNING the operational one; both must be set.
    if ((entry->ifa_flags & IFF_UP) == 0 || (entry->ifa_flags & IFF_RUNNING) == 0) {
      continue;
    }
    const auto* link = reinterpret_cast<const sockaddr_ll*>(entry->ifa_addr);
    // Non-positive indexes are skipped, so 0 never enters the set.
    if (link->sll_ifindex > 0) {
      up.insert(static_cast<std::uint32_t>(link->sll_ifindex));
    }
  }
  return up;
}

// Parses one RTM_NEWADDR message; false for other families or malformed messages.
bool parseAddress(const nlmsghdr* header, InterfaceAddress& out) {
  // A message too short for ifaddrmsg is refused before any field is read.
  if (header->nlmsg_len < NLMSG_LENGTH(sizeof(ifaddrmsg))) {
    return false;
  }
  const auto* message = static_cast<const ifaddrmsg*>(NLMSG_DATA(header));
  if (message->ifa_family != AF_INET6) {
    return false;
  }
  // Reset so that no field from a previously parsed message carries over.
  out = InterfaceAddress{};
  out.interfaceIndex = message->ifa_index;
  out.prefixLength = message->ifa_prefixlen;
  // ifa_flags holds only the low 8 bits; an IFA_FLAGS attribute, when present, replaces it with
  // the full 32-bit set.
  std::uint32_t flags = message->ifa_flags;
  bool haveAddress = false;
  bool haveLocal = false;
  // The walk is bounded by the payload after ifaddrmsg; RTA_OK stops at a truncated attribute.
  int remaining = static_cast<int>(IFA_PAYLOAD(header));
  for (const rtattr* attribute = IFA_RTA(message); RTA_OK(attribute, remaining);
       attribute = RTA_NEXT(attribute, remaining)) {
    const std::size_t length = RTA_PAYLOAD(attribute);
    // Attributes of any size other than 16 are skipped, so the copy below always reads whole
    // addresses.
    if ((attribute->rta_type == IFA_LOCAL || attribute->rta_type == IFA_ADDRESS) && length == 16) {
      // On point-to-point links IFA_ADDRESS is the peer; IFA_LOCAL is ours when present.
      if (attribute->rta_type == IFA_LOCAL || !haveLocal) {
        // Example: IFA_ADDRESS first, then IFA_LOCAL. The first is copied, then overwritten by the
        // local one. In the reverse order, haveLocal makes the later IFA_ADDRESS be ignored.
        std::memcpy(out.address.bytes.data(), RTA_DATA(attribute), 16);
        haveAddress = true;
        haveLocal = haveLocal || attribute->rta_type == IFA_LOCAL;
      }
    } else if (attribute->rta_type == IFA_FLAGS && length == sizeof(std::uint32_t)) {
      std::memcpy(&flags, RTA_DATA(attribute), sizeof flags);
    }
  }
  out.tentative = (flags & IFA_F_TENTATIVE) != 0;
  out.deprecated = (flags & IFA_F_DEPRECATED) != 0;
  out.dadFailed = (flags & IFA_F_DADFAILED) != 0;
  // A message with no usable address attribute is dropped by the caller, even though its flags
  // were parsed.
  return haveAddress;
}

std::optional<std::vector<InterfaceAddress>> dumpAddresses() {
  // SOCK_CLOEXEC keeps the socket out of any child process started while it is open.
  const base::UniqueFd socket(::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_ROUTE));
  if (!socket.valid()) {
    return std::nullopt;
  }
  struct {
    nlmsghdr header;
    ifaddrmsg message;
  } request{};
  request.header.nlmsg_len = NLMSG_LENGTH(sizeof(ifaddrmsg));
  request.header.nlmsg_type = RTM_GETADDR;
  // NLM_F_DUMP asks for every address; the reply spans several messages and ends with NLMSG_DONE.
  request.header.nlmsg_flags = NLM_F_REQUEST | NLM_F_DUMP;
  request.header.nlmsg_seq = 1;
  request.message.ifa_family = AF_INET6;
  sockaddr_nl kernel{};
  kernel.nl_family = AF_NETLINK;
  if (::sendto(socket.get(), &request, request.header.nlmsg_len, 0,
               reinterpret_cast<const sockaddr*>(&kernel), sizeof kernel) < 0) {
    return std::nullopt;
  }
  std::vector<InterfaceAddress> addresses;
  // Aligned for nlmsghdr so headers are read in place; each recv returns one datagram that may
  // hold several messages.
  alignas(nlmsghdr) char buffer[32768];
  for (;;) {
    const ssize_t received = ::recv(socket.get(), buffer, sizeof buffer, 0);
    if (received < 0) {
      if (errno == EINTR) continue;
      return std::nullopt;
    }
    // End of stream before NLMSG_DONE means the dump was cut short, so the partial list is
    // discarded.
    if (received == 0) {
      return std::nullopt;
    }
    int remaining = static_cast<int>(received);
    // NLMSG_OK compares the signed length with the unsigned header field;
    // clang reports that inside the macro, GCC does not.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wsign-compare"
    for (const auto* header = reinterpret_cast<const nlmsghdr*>(buffer);
         NLMSG_OK(header, remaining); header = NLMSG_NEXT(header, remaining)) {
#pragma GCC diagnostic pop
      // NLMSG_DONE is the only way out of the loop that returns the list.
      if (header->nlmsg_type == NLMSG_DONE) {
        return addresses;
      }
      // An error message anywhere in the dump discards everything collected.
      if (header->nlmsg_type == NLMSG_ERROR) {
        return std::nullopt;
      }
      InterfaceAddress address;
      // Other message types, and non-IPv6 or address-less messages, are skipped without failing.
      if (header->nlmsg_type == RTM_NEWADDR && parseAddress(header, address)) {
        addresses.push_back(address);
      }
    }
  }
}

// Appends one attribute to the netlink message at the start of buffer. The message
// is addressed through the whole buffer, not through its header struct, so the
// compiler sees the attribute land inside the object it is written to.
void appendAttribute(std::span<char> buffer, unsigned short type, const void* data,
                     std::size_t length) {
  auto* header = reinterpret_cast<nlmsghdr*>(buffer.data());
  // The attribute starts at the aligned end of the message. Example: routeTo's first call starts
  // at NLMSG_LENGTH(sizeof(rtmsg)) and adds RTA_LENGTH(16) = 20 bytes.
  const std::size_t offset = NLMSG_ALIGN(header->nlmsg_len);
  const std::size_t needed = offset + RTA_LENGTH(length);
  // An attribute that would not fit leaves the message unchanged, and the request is sent without
  // it.
  if (needed > buffer.size()) {
    return;  // callers size their buffer for every attribute they add
  }
  rtattr attribute{};
  attribute.rta_type = type;
  attribute.rta_len = static_cast<unsigned short>(RTA_LENGTH(length));
  // The payload follows the attribute header at RTA_LENGTH(0).
  std::memcpy(buffer.data() + offset, &attribute, sizeof attribute);
  std::memcpy(buffer.data() + offset + RTA_LENGTH(0), data, length);
  // The length ends at the attribute's unpadded end; the next call realigns it with NLMSG_ALIGN.
  header->nlmsg_len = static_cast<std::uint32_t>(needed);
}

}  // namespace

std::optional<RouteToPeer> routeTo(const Ipv6Address& destination, std::uint32_t scopeId,
                                   const Ipv6Address& source, std::uint32_t outInterface) {
  const base::UniqueFd socket(::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_ROUTE));
  if (!socket.valid()) {
    return std::nullopt;
  }
  // A link-local destination is only meaningful on its own link: ask through it.
  const std::uint32_t oif = destination.isLinkLocal() && scopeId != 0 ? scopeId : outInterface;
  // 256 spare bytes hold at most two 20-byte address attributes and one 8-byte interface
  // attribute.
  alignas(nlmsghdr) std::array<char, NLMSG_SPACE(sizeof(rtmsg)) + 256> request{};
  auto* requestHeader = reinterpret_cast<nlmsghdr*>(request.data());
  requestHeader->nlmsg_len = NLMSG_LENGTH(sizeof(rtmsg));
  requestHeader->nlmsg_type = RTM_GETROUTE;
  requestHeader->nlmsg_flags = NLM_F_REQUEST;
  requestHeader->nlmsg_seq = 1;
  rtmsg routeQuery{};
  routeQuery.rtm_family = AF_INET6;
  // A length of 128 asks for the route of this exact address, not of a prefix.
  routeQuery.rtm_dst_len = 128;
  // With an unspecified source, neither a source length nor RTA_SRC is sent, and the kernel
  // chooses the source.
  if (!source.isUnspecified()) {
    routeQuery.rtm_src_len = 128;
  }
  // nlmsg_len already covers the rtmsg, so attributes are appended after it.
  std::memcpy(request.data() + NLMSG_HDRLEN, &routeQuery, sizeof routeQuery);
  appendAttribute(request, RTA_DST, destination.bytes.data(), 16);
  if (!source.isUnspecified()) {
    appendAttribute(request, RTA_SRC, source.bytes.data(), 16);
  }
  // Example: fe80::1 with scope 3 and outInterface 5 asks through 3. A global destination with
  // outInterface 0 sends no RTA_OIF.
  if (oif != 0) {
    appendAttribute(request, RTA_OIF, &oif, sizeof oif);
  }
  sockaddr_nl kernel{};
  kernel.nl_family = AF_NETLINK;
  if (::sendto(socket.get(), request.data(), requestHeader->nlmsg_len, 0,
               reinterpret_cast<const sockaddr*>(&kernel), sizeof kernel) < 0) {
    return std::nullopt;
  }
  alignas(nlmsghdr) char buffer[8192];
  ssize_t received;
  // Without NLM_F_DUMP the kernel answers with one message, so one recv is read, retried only on
  // EINTR.
  do {
    received = ::recv(socket.get(), buffer, sizeof buffer, 0);
  } while (received < 0 && errno == EINTR);
  if (received <= 0) {
    return std::nullopt;
  }
  const auto* header = reinterpret_cast<const nlmsghdr*>(buffer);
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wsign-compare"
  // The reply must be a complete RTM_NEWROUTE carrying a full rtmsg.
  if (!NLMSG_OK(header, static_cast<int>(received)) || header->nlmsg_type != RTM_NEWROUTE ||
      header->nlmsg_len < NLMSG_LENGTH(sizeof(rtmsg))) {
    return std::nullopt;  // NLMSG_ERROR: no route (ENETUNREACH) or a refused request
  }
#pragma GCC diagnostic pop
  const auto* message = static_cast<const rtmsg*>(NLMSG_DATA(header));
  RouteToPeer route;
  route.local = message->rtm_type == RTN_LOCAL;
  int remaining = static_cast<int>(RTM_PAYLOAD(header));
  for (const rtattr* attribute = RTM_RTA(message); RTA_OK(attribute, remaining);
       attribute = RTA_NEXT(attribute, remaining)) {
    // Only a 4-byte RTA_OIF is read; all other attributes are ignored.
    if (attribute->rta_type == RTA_OIF && RTA_PAYLOAD(attribute) == sizeof(std::uint32_t)) {
      std::memcpy(&route.interfaceIndex, RTA_DATA(attribute), sizeof route.interfaceIndex);
    }
  }
  // A reply with no outgoing interface, or of a reject route type, counts as no route.
  if (route.interfaceIndex == 0 || message->rtm_type == RTN_UNREACHABLE ||
      message->rtm_type == RTN_BLACKHOLE || message->rtm_type == RTN_PROHIBIT) {
    return std::nullopt;
  }
  return route;
}

// Both tables are read on each call; failure of either gives no result at all, never a partial
// list.
std::optional<std::vector<InterfaceAddress>> listUpInterfaceAddresses() {
  const auto up = upInterfaces();
  if (!up) {
    return std::nullopt;
  }
  auto addresses = dumpAddresses();
  if (!addresses) {
    return std::nullopt;
  }
  std::erase_if(*addresses, [&](const InterfaceAddress& a) {
    return a.interfaceIndex == 0 || !up->contains(a.interfaceIndex) || a.address.isMulticast();
  });
  return addresses;
}

bool interfaceIsUp(std::uint32_t interfaceIndex) {
  const auto up = upInterfaces();
  // An unreadable interface list, or index 0, reads as not up.
  return interfaceIndex != 0 && up && up->contains(interfaceIndex);
}

}  // namespace lumaro::remote
