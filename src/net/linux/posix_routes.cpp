#include <net/if.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>

#include "net/interface_table.h"
#include "net/routes.h"
#include "net/socket_error.h"

namespace lumaro::remote {
namespace {

constexpr auto kWaitStep = std::chrono::milliseconds(100);

std::string interfaceName(std::uint32_t index) {
  char name[IF_NAMESIZE] = {};
  return ::if_indextoname(index, name) == nullptr ? std::string() : std::string(name);
}

}  // namespace

NetworkKind classifyInterface(std::uint32_t interfaceIndex) {
  if (interfaceIndex == 0 || !interfaceIsUp(interfaceIndex)) {
    return NetworkKind::unknown;
  }
  const std::string name = interfaceName(interfaceIndex);
  if (name.empty()) {
    return NetworkKind::unknown;
  }
  namespace fs = std::filesystem;
  const fs::path device = fs::path("/sys/class/net") / name;
  std::error_code error;
  // sysfs shows the interfaces of the namespace it was mounted in, which may not be the
  // calling thread's: only trust it when it describes the same interface.
  std::ifstream indexFile(device / "ifindex");
  std::uint32_t sysfsIndex = 0;
  if (!(indexFile >> sysfsIndex) || sysfsIndex != interfaceIndex) {
    return NetworkKind::unknown;
  }
  if (fs::exists(device / "wireless", error) || fs::exists(device / "phy80211", error)) {
    return NetworkKind::wireless;
  }
  // Only hardware counts: virtual Ethernet devices (veth, bridges) have no "device" link.
  if (!fs::exists(device / "device", error)) {
    return NetworkKind::unknown;
  }
  std::ifstream typeFile(device / "type");
  int type = -1;
  if (!(typeFile >> type)) {
    return NetworkKind::unknown;
  }
  return type == 1 ? NetworkKind::wired : NetworkKind::unknown;  // 1 = ARPHRD_ETHER
}

std::uint32_t connectedInterface(SocketHandle socket) {
  sockaddr_storage storage{};
  socklen_t length = sizeof storage;
  if (::getsockname(socket, reinterpret_cast<sockaddr*>(&storage), &length) != 0 ||
      storage.ss_family != AF_INET6) {
    throw RouteError("Cannot identify connected IPv6 route");
  }
  const auto& native = reinterpret_cast<const sockaddr_in6&>(storage);
  Ipv6Address address;
  std::memcpy(address.bytes.data(), &native.sin6_addr, 16);
  if (address.isUnspecified()) {
    throw RouteError("Cannot identify connected IPv6 route");
  }
  const auto addresses = listUpInterfaceAddresses();
  if (!addresses) {
    throw RouteError("Connected IPv6 interface is unavailable");
  }
  std::set<std::uint32_t> owners;
  for (const InterfaceAddress& entry : *addresses) {
    if (native.sin6_scope_id != 0 && entry.interfaceIndex != native.sin6_scope_id) {
      continue;
    }
    if (!entry.dadFailed && entry.address == address) {
      owners.insert(entry.interfaceIndex);
    }
  }
  if (owners.size() > 1) {
    throw RouteError("Ambiguous connected IPv6 interface");
  }
  if (owners.empty()) {
    throw RouteError("Connected IPv6 interface is unavailable");
  }
  return *owners.begin();
}

void pinSocketToInterface(SocketHandle socket, std::uint32_t interfaceIndex) {
  // Binding to the device is the strong-host guarantee: the socket neither sends nor
  // receives through any other interface, so the receive-policy check passes with it.
  if (interfaceIndex == 0 || Socket::pinToInterface(socket, interfaceIndex) != 0) {
    throw RouteError("Cannot pin IPv6 socket to Control interface");
  }
}

std::int32_t waitSocket(SocketHandle socket, bool forRead, SteadyDeadline deadline,
                        std::stop_token stopToken) {
  for (;;) {
    if (stopToken.stop_requested()) {
      return kCodeCancelled;
    }
    const auto now = std::chrono::steady_clock::now();
    if (now >= deadline) {
      return kCodeTimedOut;
    }
    const auto step = std::min<std::chrono::steady_clock::duration>(kWaitStep, deadline - now);
    const int timeoutMs =
        static_cast<int>(std::chrono::ceil<std::chrono::milliseconds>(step).count());
    pollfd entry{socket, static_cast<short>(forRead ? POLLIN : POLLOUT), 0};
    const int ready = ::poll(&entry, 1, timeoutMs);
    if (ready < 0) {
      if (errno == EINTR) continue;
      return winsockCodeFromErrno(errno);
    }
    if (ready == 0) {
      continue;
    }
    if (entry.revents & POLLNVAL) {
      return winsockCodeFromErrno(EBADF);
    }
    // An error is exceptional even when the socket also reports readiness; a hang-up
    // with data still to read is readiness (the read then sees the end of the stream).
    const bool wantedReady = (entry.revents & (forRead ? POLLIN : POLLOUT)) != 0;
    if ((entry.revents & POLLERR) || !wantedReady) {
      int error = 0;
      socklen_t length = sizeof error;
      if (::getsockopt(socket, SOL_SOCKET, SO_ERROR, &error, &length) != 0) {
        return winsockCodeFromErrno(errno);
      }
      return error != 0 ? winsockCodeFromErrno(error) : kCodeConnectionReset;
    }
    return 0;
  }
}

std::int32_t transferExact(SocketHandle socket, std::span<std::uint8_t> bytes, bool receive,
                           SteadyDeadline deadline, std::stop_token stopToken) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    if (const std::int32_t code = waitSocket(socket, receive, deadline, stopToken); code != 0) {
      return code;
    }
    // MSG_DONTWAIT: a socket left in blocking mode must not wait past the deadline (a
    // blocking send waits until everything is queued, however long that takes).
    const ssize_t count =
        receive
            ? ::recv(socket, bytes.data() + done, bytes.size() - done, MSG_DONTWAIT)
            : ::send(socket, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (count < 0) {
      if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK) continue;
      return winsockCodeFromErrno(errno);
    }
    if (count == 0 && receive) {
      return kCodeConnectionReset;
    }
    done += static_cast<std::size_t>(count);
  }
  return 0;
}

}  // namespace lumaro::remote
