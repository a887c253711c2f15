/*
 * Finds this process's connected IPv6 stream sockets by scanning /proc/self/fd and checking each
 * descriptor with socket options and getpeername. A visitor either counts them or collects those
 * that have TCP_NODELAY off.
 */
#include "testing/tcp_sockets.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <filesystem>
#include <string>
#include <system_error>

namespace lumaro::remote::testing {
namespace {

bool isConnectedTcp6(int fd) {
  int value = 0;
  socklen_t size = sizeof value;
  // getsockopt fails on descriptors that are not sockets, so files and pipes drop out here.
  if (::getsockopt(fd, SOL_SOCKET, SO_DOMAIN, &value, &size) != 0 || value != AF_INET6) {
    return false;
  }
  size = sizeof value;
  if (::getsockopt(fd, SOL_SOCKET, SO_TYPE, &value, &size) != 0 || value != SOCK_STREAM) {
    return false;
  }
  sockaddr_in6 peer{};
  socklen_t peerSize = sizeof peer;
  // getpeername succeeds only when there is a peer, so listeners and unconnected sockets drop out.
  return ::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &peerSize) == 0;
}

template <typename Visit>
void forEachConnectedTcp6(Visit visit) {
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd", error)) {
    int fd = -1;
    try {
      // Entries whose names are not numbers are skipped.
      fd = std::stoi(entry.path().filename().string());
    } catch (const std::exception&) {
      continue;
    }
    if (isConnectedTcp6(fd)) visit(fd);
  }
}

}  // namespace

std::vector<int> connectedTcpSocketsWithNagle() {
  std::vector<int> found;
  forEachConnectedTcp6([&](int fd) {
    int noDelay = 0;
    socklen_t size = sizeof noDelay;
    // A failed query counts as Nagle still on.
    if (::getsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &noDelay, &size) != 0 || noDelay == 0) {
      found.push_back(fd);
    }
  });
  return found;
}

int connectedTcpSocketCount() {
  int count = 0;
  forEachConnectedTcp6([&](int) { ++count; });
  return count;
}

}  // namespace lumaro::remote::testing
