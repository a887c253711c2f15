/*
 * Wraps POSIX calls for IPv6 TCP video sockets. Each setup helper takes a step label and, on
 * failure, throws std::runtime_error carrying that label and errno, while waitReady, sendSome and
 * receiveSome report their outcomes as values instead of throwing. VideoSocket owns one descriptor
 * and hands it over on move, leaving -1 behind. Endpoints convert to and from sockaddr_in6, and
 * names of non-IPv6 sockets come back without isIpv6 set. A non-blocking connect starts with
 * startConnect, then waits for writability, then reads pendingError to learn how it ended.
 */
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <stdexcept>

#include "video/host/video_socket.h"

namespace lumaro::remote::platform {
namespace {

[[noreturn]] void fail(const std::string& step, int errorNumber) {
  throw std::runtime_error(withErrno(step, errorNumber));
}

sockaddr_in6 toSockaddr(const Ipv6Endpoint& endpoint) {
  sockaddr_in6 address{};
  address.sin6_family = AF_INET6;
  // The address bytes are copied as they are, so the endpoint holds them in network order; only
  // the port is swapped, e.g. port 443 becomes the bytes 0x01 0xBB.
  std::memcpy(&address.sin6_addr, endpoint.address.data(), 16);
  address.sin6_port = htons(endpoint.port);
  address.sin6_scope_id = endpoint.scopeId;
  return address;
}

SocketName fromStorage(const sockaddr_storage& storage) {
  SocketName name;
  // isIpv6 is set only on the AF_INET6 path, so any other family returns the name as
  // default-constructed.
  if (storage.ss_family != AF_INET6) return name;
  sockaddr_in6 address{};
  // memcpy copies the sockaddr_in6 out of the storage instead of reading the storage through a
  // pointer of another type.
  std::memcpy(&address, &storage, sizeof address);
  name.isIpv6 = true;
  std::memcpy(name.endpoint.address.data(), &address.sin6_addr, 16);
  name.endpoint.port = ntohs(address.sin6_port);
  name.endpoint.scopeId = address.sin6_scope_id;
  return name;
}

void setIntOption(int fd, int level, int option, int value, const std::string& step) {
  if (::setsockopt(fd, level, option, &value, sizeof value) != 0) fail(step, errno);
}

}  // namespace

std::string withErrno(const std::string& step, int errorNumber) {
  return step + " (errno=" + std::to_string(errorNumber) + ")";
}

bool Ipv6Endpoint::isUnspecified() const {
  return std::all_of(address.begin(), address.end(), [](std::uint8_t b) { return b == 0; });
}

VideoSocket& VideoSocket::operator=(VideoSocket&& other) noexcept {
  if (this != &other) {
    // The descriptor held before the move is closed first; the self-check keeps a self-move from
    // closing its own descriptor.
    close();
    fd_ = other.fd_;
    other.fd_ = -1;
  }
  return *this;
}

void VideoSocket::close() noexcept {
  if (fd_ >= 0) {
    ::close(fd_);
    // Resetting to -1 makes a repeated close, or a close after a move, do nothing.
    fd_ = -1;
  }
}

VideoSocket createTcp6Socket(const std::string& step) {
  // SOCK_CLOEXEC keeps the descriptor from being inherited by programs started with exec.
  const int fd = ::socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, IPPROTO_TCP);
  if (fd < 0) fail(step, errno);
  return VideoSocket(fd);
}

SocketName localName(int fd, const std::string& step) {
  sockaddr_storage storage{};
  socklen_t length = sizeof storage;
  if (::getsockname(fd, reinterpret_cast<sockaddr*>(&storage), &length) != 0) fail(step, errno);
  return fromStorage(storage);
}

SocketName peerName(int fd, const std::string& step) {
  sockaddr_storage storage{};
  socklen_t length = sizeof storage;
  if (::getpeername(fd, reinterpret_cast<sockaddr*>(&storage), &length) != 0) fail(step, errno);
  return fromStorage(storage);
}

void setIpv6Only(int fd, const std::string& step) {
  // With IPV6_V6ONLY set, the socket carries only IPv6 traffic and not IPv4 through mapped
  // addresses.
  setIntOption(fd, IPPROTO_IPV6, IPV6_V6ONLY, 1, step);
}

void setNonBlocking(int fd, const std::string& step) {
  const int flags = ::fcntl(fd, F_GETFL);
  // The current flags are read first so the other flags are kept; if F_GETFL fails, the set is
  // skipped and that errno is reported.
  if (flags < 0 || ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) != 0) fail(step, errno);
}

void setNoDelay(int fd, const std::string& step) {
  // Disables Nagle batching, so small writes go out at once.
  setIntOption(fd, IPPROTO_TCP, TCP_NODELAY, 1, step);
}

void setTimeouts(int fd, int milliseconds, const std::string& step) {
  timeval tv{};
  // Splits the milliseconds into a timeval, e.g. 2500 becomes 2 s and 500000 µs; sends and
  // receives get the same timeout.
  tv.tv_sec = milliseconds / 1000;
  tv.tv_usec = (milliseconds % 1000) * 1000;
  if (::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv) != 0 ||
      ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv) != 0) {
    fail(step, errno);
  }
}

void bindTo(int fd, const Ipv6Endpoint& endpoint, const std::string& step) {
  const sockaddr_in6 address = toSockaddr(endpoint);
  if (::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    fail(step, errno);
  }
}

void listenOn(int fd, int backlog, const std::string& step) {
  if (::listen(fd, backlog) != 0) fail(step, errno);
}

Accepted acceptOne(int listener, const std::string& step) {
  sockaddr_storage storage{};
  socklen_t length = sizeof storage;
  // accept4 sets close-on-exec in the same call as the accept.
  const int fd = ::accept4(listener, reinterpret_cast<sockaddr*>(&storage), &length, SOCK_CLOEXEC);
  if (fd < 0) fail(step, errno);
  Accepted accepted;
  accepted.socket = VideoSocket(fd);
  accepted.peer = fromStorage(storage);
  return accepted;
}

bool startConnect(int fd, const Ipv6Endpoint& endpoint, const std::string& step) {
  const sockaddr_in6 address = toSockaddr(endpoint);
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) return true;
  // On a non-blocking socket, EINPROGRESS means the connect continues in the background; false
  // tells the caller the connect is not finished yet.
  if (errno == EINPROGRESS || errno == EAGAIN || errno == EINTR) return false;
  fail(step, errno);
}

void connectBlocking(int fd, const Ipv6Endpoint& endpoint, const std::string& step) {
  const sockaddr_in6 address = toSockaddr(endpoint);
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    fail(step, errno);
  }
}

int pendingError(int fd, const std::string& step) {
  int value = 0;
  socklen_t length = sizeof value;
  // SO_ERROR is 0 when no error is pending, or an errno value otherwise, such as the result of a
  // finished non-blocking connect.
  if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &value, &length) != 0) fail(step, errno);
  return value;
}

std::size_t queuedBytes(int fd, const std::string& step) {
  int value = 0;
  if (::ioctl(fd, FIONREAD, &value) != 0) fail(step, errno);
  // FIONREAD gives the number of bytes readable without blocking; a negative count is treated as
  // 0.
  return value < 0 ? 0 : static_cast<std::size_t>(value);
}

int receiveBufferSize(int fd, const std::string& step) {
  int value = 0;
  socklen_t length = sizeof value;
  if (::getsockopt(fd, SOL_SOCKET, SO_RCVBUF, &value, &length) != 0) fail(step, errno);
  return value;
}

void shutdownBoth(int fd) noexcept {
  // Ends reads and writes in both directions but leaves the descriptor open, so it is still
  // released by close.
  if (fd >= 0) ::shutdown(fd, SHUT_RDWR);
}

WaitResult waitReady(int fd, bool forRead, int timeoutMs) {
  pollfd entry{};
  entry.fd = fd;
  entry.events = static_cast<short>(forRead ? POLLIN : POLLOUT);
  // A negative timeout waits without limit, and 0 returns at once.
  const int result = ::poll(&entry, 1, timeoutMs);
  if (result < 0) {
    // An interrupted poll counts as Timeout, carrying no errno, rather than as a failure.
    if (errno == EINTR) return {Readiness::Timeout, 0};
    return {Readiness::Failed, errno};
  }
  if (result == 0) return {Readiness::Timeout, 0};
  if ((entry.revents & (POLLERR | POLLNVAL)) != 0) return {Readiness::Error, 0};
  // A hang-up is readiness: the next recv reports the end of the stream and the
  // next send the broken connection, each with its own text.
  return {Readiness::Ready, 0};
}

IoResult sendSome(int fd, std::span<const std::uint8_t> bytes) {
  // MSG_NOSIGNAL makes a send on a broken connection fail with EPIPE instead of raising SIGPIPE.
  const ssize_t sent = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
  // The count may be smaller than the span; sending the rest is left to the caller.
  if (sent >= 0) return {IoStatus::Ok, static_cast<std::size_t>(sent), 0};
  if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) {
    return {IoStatus::WouldBlock, 0, errno};
  }
  return {IoStatus::Failed, 0, errno};
}

IoResult receiveSome(int fd, std::span<std::uint8_t> bytes) {
  const ssize_t received = ::recv(fd, bytes.data(), bytes.size(), 0);
  if (received > 0) return {IoStatus::Ok, static_cast<std::size_t>(received), 0};
  // A zero return is an orderly close by the peer; an empty span also makes recv return 0, which
  // reads as Closed.
  if (received == 0) return {IoStatus::Closed, 0, 0};
  if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) {
    return {IoStatus::WouldBlock, 0, errno};
  }
  return {IoStatus::Failed, 0, errno};
}

}  // namespace lumaro::remote::platform
