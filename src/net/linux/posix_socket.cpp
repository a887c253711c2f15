/*
 * Wraps POSIX TCP sockets for IPv6 only, turning each call's outcome into an errno-valued
 * SocketError, an IoResult or a WaitResult. Endpoints are converted to and from sockaddr_in6, and
 * send, receive and accept are retried when EINTR interrupts them. Blocking waits are built from
 * waitOnce, a single poll with a bounded timeout. waitFor repeats it in steps so that a stop
 * request or a cleared keepWaiting flag is seen at least once per step, and accept waits that way
 * before each acceptNow.
 */
#include <fcntl.h>
#include <linux/sockios.h>
#include <net/if.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/time.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>

#include "net/socket.h"

namespace lumaro::remote {
namespace {

// The port goes into network byte order, and the scope id is carried across for link-local
// addresses.
sockaddr_in6 toNative(const Ipv6Endpoint& endpoint) {
  sockaddr_in6 native{};
  native.sin6_family = AF_INET6;
  native.sin6_port = htons(endpoint.port);
  std::memcpy(&native.sin6_addr, endpoint.address.bytes.data(), 16);
  native.sin6_scope_id = endpoint.scopeId;
  return native;
}

// Any family other than AF_INET6 gives kNotIpv6. The memcpy into sockaddr_in6 avoids reading
// storage through the wrong type.
SocketError fromNative(const sockaddr_storage& storage, Ipv6Endpoint& out) {
  if (storage.ss_family != AF_INET6) {
    return kNotIpv6;
  }
  sockaddr_in6 native{};
  std::memcpy(&native, &storage, sizeof native);
  std::memcpy(out.address.bytes.data(), &native.sin6_addr, 16);
  out.port = ntohs(native.sin6_port);
  out.scopeId = native.sin6_scope_id;
  return 0;
}

SocketError setInt(int fd, int level, int option, int value) {
  return ::setsockopt(fd, level, option, &value, sizeof value) != 0 ? errno : 0;
}

SocketError getInt(int fd, int level, int option, int& value) {
  socklen_t length = sizeof value;
  return ::getsockopt(fd, level, option, &value, &length) != 0 ? errno : 0;
}

bool wouldBlock(int error) { return error == EAGAIN || error == EWOULDBLOCK; }

// A positive count, or zero on send, is Ok. Zero on receive means the peer closed, as in {Closed,
// 0, 0}. A negative count is WouldBlock for EAGAIN or EWOULDBLOCK and Failed otherwise, with errno
// kept.
IoResult finishIo(ssize_t count, bool receive) {
  if (count > 0 || (count == 0 && !receive)) {
    return {IoStatus::Ok, static_cast<std::size_t>(count), 0};
  }
  if (count == 0) {
    return {IoStatus::Closed, 0, 0};
  }
  const int error = errno;
  return {wouldBlock(error) ? IoStatus::WouldBlock : IoStatus::Failed, 0, error};
}

IoResult sendWith(int fd, std::span<const std::uint8_t> bytes, int flags) {
  ssize_t count;
  do {
    // MSG_NOSIGNAL makes a send on a broken connection return EPIPE instead of raising SIGPIPE.
    count = ::send(fd, bytes.data(), bytes.size(), flags | MSG_NOSIGNAL);
  } while (count < 0 && errno == EINTR);
  return finishIo(count, false);
}

IoResult receiveWith(int fd, std::span<std::uint8_t> bytes, int flags) {
  ssize_t count;
  do {
    count = ::recv(fd, bytes.data(), bytes.size(), flags);
  } while (count < 0 && errno == EINTR);
  return finishIo(count, true);
}

}  // namespace

// If socket() fails, error holds its errno and the returned socket is invalid. If setting
// IPV6_V6ONLY fails, the socket is closed and error holds that setsockopt errno.
Socket Socket::createTcp6(SocketError& error) {
  Socket socket(::socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, IPPROTO_TCP));
  if (!socket.valid()) {
    error = errno;
    return socket;
  }
  // Debian leaves bindv6only at 0: without this a v4-mapped peer would put the
  // connection on IPv4, which the design never uses.
  if ((error = setInt(socket.native(), IPPROTO_IPV6, IPV6_V6ONLY, 1)) != 0) {
    socket.close();
  }
  return socket;
}

SocketError Socket::setNonBlocking(bool nonBlocking) {
  // Reading the flags first keeps the other file status flags unchanged.
  const int flags = ::fcntl(native(), F_GETFL);
  if (flags < 0) {
    return errno;
  }
  const int wanted = nonBlocking ? (flags | O_NONBLOCK) : (flags & ~O_NONBLOCK);
  return ::fcntl(native(), F_SETFL, wanted) < 0 ? errno : 0;
}

SocketError Socket::pinToInterface(std::uint32_t interfaceIndex) {
  // 0 means no pin, and indices above INT32_MAX do not fit the int option, so both give EINVAL.
  if (interfaceIndex == 0 || interfaceIndex > static_cast<std::uint32_t>(INT32_MAX)) {
    return EINVAL;
  }
  const int wanted = static_cast<int>(interfaceIndex);
  int current = 0;
  // A socket already pinned to this index returns at once and skips the name lookup.
  if (getInt(native(), SOL_SOCKET, SO_BINDTOIFINDEX, current) == 0 && current == wanted) {
    return 0;
  }
  // Some kernels accept an index that names no interface; such a pin would silently
  // drop every packet, so the interface must exist in the socket's namespace.
  char name[IF_NAMESIZE] = {};
  if (::if_indextoname(interfaceIndex, name) == nullptr) {
    return ENODEV;
  }
  return setInt(native(), SOL_SOCKET, SO_BINDTOIFINDEX, wanted);
}

SocketError Socket::pinnedInterface(std::uint32_t& interfaceIndex) const {
  int current = 0;
  const SocketError error = getInt(native(), SOL_SOCKET, SO_BINDTOIFINDEX, current);
  // A failed query or a non-positive value reports index 0, which means not pinned.
  interfaceIndex = error == 0 && current > 0 ? static_cast<std::uint32_t>(current) : 0;
  return error;
}

SocketError Socket::bind(const Ipv6Endpoint& local) {
  const sockaddr_in6 address = toNative(local);
  return ::bind(native(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ? errno
                                                                                            : 0;
}

SocketError Socket::listen(int backlog) { return ::listen(native(), backlog) != 0 ? errno : 0; }

// Ok only when connect completed at once. WouldBlock carries EINPROGRESS or EINTR, and the outcome
// is known later, for instance by waiting for Writable and then reading pendingError.
IoResult Socket::connect(const Ipv6Endpoint& peer) {
  const sockaddr_in6 address = toNative(peer);
  if (::connect(native(), reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) {
    return {IoStatus::Ok, 0, 0};
  }
  // An interrupted connect goes on in the background, like a non-blocking one.
  const int error = errno;
  if (error == EINPROGRESS || error == EINTR) {
    return {IoStatus::WouldBlock, 0, error};
  }
  return {IoStatus::Failed, 0, error};
}

Socket::Accepted Socket::acceptNow() const {
  Accepted accepted;
  sockaddr_storage storage{};
  socklen_t length = sizeof storage;
  int fd;
  do {
    // SOCK_CLOEXEC sets close-on-exec in the same call that creates the descriptor.
    fd = ::accept4(native(), reinterpret_cast<sockaddr*>(&storage), &length, SOCK_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) {
    accepted.error = errno;
    // A connection that was reset while queued is gone, not a failed listener.
    accepted.status = wouldBlock(accepted.error) || accepted.error == ECONNABORTED
                          ? IoStatus::WouldBlock
                          : IoStatus::Failed;
    return accepted;
  }
  accepted.socket = Socket(fd);
  // A peer that is not IPv6 closes the accepted socket and returns Failed with kNotIpv6.
  if ((accepted.error = fromNative(storage, accepted.peer)) != 0) {
    accepted.socket.close();
    accepted.status = IoStatus::Failed;
    return accepted;
  }
  accepted.status = IoStatus::Ok;
  return accepted;
}

Socket::Accepted Socket::accept(SteadyDeadline deadline, std::stop_token stop,
                                std::chrono::milliseconds step) const {
  for (;;) {
    const WaitResult wait = waitFor(SocketEvent::Readable, deadline, stop, step);
    if (wait.status != WaitStatus::Ready) {
      Accepted none;
      none.status = wait.status == WaitStatus::TimedOut || wait.status == WaitStatus::Cancelled
                        ? IoStatus::WouldBlock
                        : IoStatus::Failed;
      none.error = wait.error;
      none.wait = wait.status;
      return none;
    }
    Accepted accepted = acceptNow();
    if (accepted.status != IoStatus::WouldBlock) {
      return accepted;
    }
  }
}

SocketError Socket::localEndpoint(Ipv6Endpoint& out) const {
  sockaddr_storage storage{};
  socklen_t length = sizeof storage;
  if (::getsockname(native(), reinterpret_cast<sockaddr*>(&storage), &length) != 0) {
    return errno;
  }
  return fromNative(storage, out);
}

SocketError Socket::peerEndpoint(Ipv6Endpoint& out) const {
  sockaddr_storage storage{};
  socklen_t length = sizeof storage;
  if (::getpeername(native(), reinterpret_cast<sockaddr*>(&storage), &length) != 0) {
    return errno;
  }
  return fromNative(storage, out);
}

// value receives the pending socket error, which reading SO_ERROR also clears. The return value
// reports only whether the query itself failed.
SocketError Socket::pendingError(SocketError& value) const {
  return getInt(native(), SOL_SOCKET, SO_ERROR, value);
}

IoResult Socket::sendSome(std::span<const std::uint8_t> bytes) const {
  return sendWith(native(), bytes, 0);
}

IoResult Socket::receiveSome(std::span<std::uint8_t> bytes) const {
  return receiveWith(native(), bytes, 0);
}

// The Available variants add MSG_DONTWAIT, so they never block even on a blocking socket, and
// WouldBlock means nothing could move now.
IoResult Socket::sendAvailable(std::span<const std::uint8_t> bytes) const {
  return sendWith(native(), bytes, MSG_DONTWAIT);
}

IoResult Socket::receiveAvailable(std::span<std::uint8_t> bytes) const {
  return receiveWith(native(), bytes, MSG_DONTWAIT);
}

IoResult Socket::peekAvailable(std::span<std::uint8_t> bytes) const {
  return receiveWith(native(), bytes, MSG_PEEK | MSG_DONTWAIT);
}

// PeerFinished waits for POLLRDHUP or POLLHUP, the end of the peer's sending or a hang-up.
WaitResult Socket::waitOnce(SocketEvent event, std::chrono::milliseconds timeout) const {
  short wanted = 0;
  switch (event) {
    case SocketEvent::Readable:
      wanted = POLLIN;
      break;
    case SocketEvent::Writable:
      wanted = POLLOUT;
      break;
    case SocketEvent::PeerFinished:
      wanted = POLLRDHUP | POLLHUP;
      break;
  }
  pollfd entry{native(), wanted, 0};
  // The timeout is clamped to 0..INT32_MAX ms to fit poll's int argument. A negative value would
  // make poll wait forever, so it becomes 0 instead.
  const int ready =
      ::poll(&entry, 1, static_cast<int>(std::clamp<std::int64_t>(timeout.count(), 0, INT32_MAX)));
  if (ready < 0) {
    // EINTR is reported as TimedOut, so waitFor simply polls again.
    return errno == EINTR ? WaitResult{WaitStatus::TimedOut, 0}
                          : WaitResult{WaitStatus::Failed, errno};
  }
  if (ready == 0) {
    return {WaitStatus::TimedOut, 0};
  }
  // POLLNVAL means the descriptor is not open, and it is reported as EBADF.
  if ((entry.revents & POLLNVAL) != 0) {
    return {WaitStatus::Failed, EBADF};
  }
  // For PeerFinished an error also counts as the end.
  if (event == SocketEvent::PeerFinished && (entry.revents & (wanted | POLLERR)) != 0) {
    return {WaitStatus::Ready, 0};
  }
  // An error is exceptional even when the socket also reports readiness; a hang-up with
  // the awaited event (data still to read, a send side shut down) is readiness, and the
  // next call reports the end itself.
  if ((entry.revents & POLLERR) != 0 || (entry.revents & wanted) == 0) {
    // The pending SO_ERROR becomes the Exception's error. It can be 0 when the socket reports only
    // a hang-up.
    SocketError pending = 0;
    if (const SocketError error = pendingError(pending); error != 0) {
      return {WaitStatus::Failed, error};
    }
    return {WaitStatus::Exception, pending};
  }
  return {WaitStatus::Ready, 0};
}

WaitResult Socket::waitFor(SocketEvent event, SteadyDeadline deadline, std::stop_token stop,
                           std::chrono::milliseconds step) const {
  // A flag that is never cleared, so only stop and the deadline end this wait.
  const std::atomic<bool> always{true};
  return waitFor(event, deadline, std::move(stop), always, step);
}

WaitResult Socket::waitFor(SocketEvent event, SteadyDeadline deadline, std::stop_token stop,
                           const std::atomic<bool>& keepWaiting,
                           std::chrono::milliseconds step) const {
  for (;;) {
    if (stop.stop_requested() || !keepWaiting) {
      return {WaitStatus::Cancelled, 0};
    }
    const auto now = std::chrono::steady_clock::now();
    if (now >= deadline) {
      return {WaitStatus::TimedOut, 0};
    }
    // Each poll lasts at most step, rounded up to whole milliseconds so it is never 0 before the
    // deadline. With step 50 ms and 120 ms left, the polls are 50, 50 and 20 ms.
    const auto timeout = std::chrono::ceil<std::chrono::milliseconds>(
        std::min<std::chrono::steady_clock::duration>(step, deadline - now));
    const WaitResult result = waitOnce(event, timeout);
    if (result.status != WaitStatus::TimedOut) {
      return result;
    }
  }
}

SocketError Socket::setNoDelay(bool enabled) {
  return setInt(native(), IPPROTO_TCP, TCP_NODELAY, enabled ? 1 : 0);
}

// Values above INT32_MAX are capped to fit the int option.
SocketError Socket::setNotSentLowWatermark(std::uint32_t bytes) {
  return setInt(native(), IPPROTO_TCP, TCP_NOTSENT_LOWAT,
                static_cast<int>(std::min<std::uint32_t>(bytes, INT32_MAX)));
}

SocketError Socket::notSentLowWatermark(std::uint32_t& bytes) const {
  int value = 0;
  const SocketError error = getInt(native(), IPPROTO_TCP, TCP_NOTSENT_LOWAT, value);
  bytes = static_cast<std::uint32_t>(value);
  return error;
}

SocketError Socket::setReceiveBufferSize(int bytes) {
  return setInt(native(), SOL_SOCKET, SO_RCVBUF, bytes);
}

SocketError Socket::receiveBufferSize(int& bytes) const {
  return getInt(native(), SOL_SOCKET, SO_RCVBUF, bytes);
}

SocketError Socket::setTimeouts(std::chrono::milliseconds timeout, bool receive, bool send) {
  timeval value{};
  value.tv_sec = static_cast<time_t>(timeout.count() / 1000);
  // 1500 ms becomes 1 s and 500000 µs.
  value.tv_usec = static_cast<suseconds_t>(timeout.count() % 1000) * 1000;
  // The receive time-out is set first, and if it fails the send time-out is left unchanged.
  if (receive && ::setsockopt(native(), SOL_SOCKET, SO_RCVTIMEO, &value, sizeof value) != 0) {
    return errno;
  }
  if (send && ::setsockopt(native(), SOL_SOCKET, SO_SNDTIMEO, &value, sizeof value) != 0) {
    return errno;
  }
  return 0;
}

SocketError Socket::queuedReceiveBytes(std::size_t& bytes) const {
  int value = 0;
  // FIONREAD gives the bytes waiting to be read, and a negative value is reported as 0.
  if (::ioctl(native(), FIONREAD, &value) != 0) {
    return errno;
  }
  bytes = value < 0 ? 0 : static_cast<std::size_t>(value);
  return 0;
}

SocketError Socket::unsentBytes(std::size_t& bytes) const {
  int value = 0;
  // SIOCOUTQNSD counts bytes in the send queue that have not yet been sent.
  if (::ioctl(native(), SIOCOUTQNSD, &value) != 0) {
    return errno;
  }
  bytes = value < 0 ? 0 : static_cast<std::size_t>(value);
  return 0;
}

void Socket::shutdownBoth() const {
  // Does nothing on an invalid socket, and the result of shutdown is ignored.
  if (valid()) {
    ::shutdown(native(), SHUT_RDWR);
  }
}

}  // namespace lumaro::remote
