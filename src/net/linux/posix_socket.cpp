#include <fcntl.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>

#include "net/socket.h"
#include "net/socket_error.h"

namespace lumaro::remote {
namespace {

std::int32_t lastCode() { return winsockCodeFromErrno(errno); }

sockaddr_in6 toNative(const SocketAddress6& address) {
  sockaddr_in6 native{};
  native.sin6_family = AF_INET6;
  native.sin6_port = htons(address.port);
  std::memcpy(&native.sin6_addr, address.address.bytes.data(), 16);
  native.sin6_scope_id = address.scopeId;
  return native;
}

}  // namespace

Socket& Socket::operator=(Socket&& other) noexcept {
  if (this != &other) {
    close();
    handle_ = other.release();
  }
  return *this;
}

Socket Socket::createTcp6(std::int32_t& code) {
  const int fd = ::socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, IPPROTO_TCP);
  code = fd < 0 ? lastCode() : 0;
  return Socket(fd < 0 ? kInvalidSocket : fd);
}

SocketHandle Socket::release() {
  const SocketHandle handle = handle_;
  handle_ = kInvalidSocket;
  return handle;
}

void Socket::close() {
  if (handle_ != kInvalidSocket) {
    ::close(handle_);
    handle_ = kInvalidSocket;
  }
}

std::int32_t Socket::setNonBlocking(bool nonBlocking) {
  const int flags = ::fcntl(handle_, F_GETFL);
  if (flags < 0) {
    return lastCode();
  }
  const int wanted = nonBlocking ? (flags | O_NONBLOCK) : (flags & ~O_NONBLOCK);
  return ::fcntl(handle_, F_SETFL, wanted) < 0 ? lastCode() : 0;
}

std::int32_t Socket::bind(const SocketAddress6& local) {
  const sockaddr_in6 native = toNative(local);
  return ::bind(handle_, reinterpret_cast<const sockaddr*>(&native), sizeof native) < 0 ? lastCode()
                                                                                        : 0;
}

std::int32_t Socket::connect(const SocketAddress6& peer) {
  const sockaddr_in6 native = toNative(peer);
  int result;
  do {
    result = ::connect(handle_, reinterpret_cast<const sockaddr*>(&native), sizeof native);
  } while (result < 0 && errno == EINTR);
  if (result == 0) {
    return 0;
  }
  // A non-blocking connect in progress is Winsock's "would block".
  return errno == EINPROGRESS ? kCodeWouldBlock : lastCode();
}

std::int32_t Socket::localAddress(SocketAddress6& out) const {
  sockaddr_storage storage{};
  socklen_t length = sizeof storage;
  if (::getsockname(handle_, reinterpret_cast<sockaddr*>(&storage), &length) < 0) {
    return lastCode();
  }
  if (storage.ss_family != AF_INET6) {
    return winsockCodeFromErrno(EAFNOSUPPORT);
  }
  const auto& native = reinterpret_cast<const sockaddr_in6&>(storage);
  std::memcpy(out.address.bytes.data(), &native.sin6_addr, 16);
  out.port = ntohs(native.sin6_port);
  out.scopeId = native.sin6_scope_id;
  return 0;
}

std::int32_t Socket::pendingError(std::int32_t& value) const {
  int error = 0;
  socklen_t length = sizeof error;
  if (::getsockopt(handle_, SOL_SOCKET, SO_ERROR, &error, &length) < 0) {
    return lastCode();
  }
  value = winsockCodeFromErrno(error);
  return 0;
}

std::int32_t Socket::pinToInterface(SocketHandle socket, std::uint32_t interfaceIndex) {
  if (interfaceIndex == 0 || interfaceIndex > static_cast<std::uint32_t>(INT32_MAX)) {
    return winsockCodeFromErrno(EINVAL);
  }
  const int wanted = static_cast<int>(interfaceIndex);
  int current = 0;
  socklen_t length = sizeof current;
  if (::getsockopt(socket, SOL_SOCKET, SO_BINDTOIFINDEX, &current, &length) == 0 &&
      current == wanted) {
    return 0;
  }
  // Some kernels accept an index that names no interface; such a pin would silently
  // drop every packet, so the interface must exist in the socket's namespace.
  char name[IF_NAMESIZE] = {};
  if (::if_indextoname(interfaceIndex, name) == nullptr) {
    return winsockCodeFromErrno(ENODEV);
  }
  return ::setsockopt(socket, SOL_SOCKET, SO_BINDTOIFINDEX, &wanted, sizeof wanted) != 0
             ? lastCode()
             : 0;
}

void Socket::shutdownBoth() const {
  if (handle_ != kInvalidSocket) {
    ::shutdown(handle_, SHUT_RDWR);
  }
}

}  // namespace lumaro::remote
