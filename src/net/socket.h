#pragma once

#include <cstdint>

#include "net/ipv6_address.h"

namespace lumaro::remote {

// The platform's socket handle (a file descriptor on POSIX systems).
using SocketHandle = int;
inline constexpr SocketHandle kInvalidSocket = -1;

// An IPv6 socket address: address, port and scope (zone) id.
struct SocketAddress6 {
  Ipv6Address address;
  std::uint16_t port = 0;
  std::uint32_t scopeId = 0;
};

// Owns one IPv6 TCP socket and closes it in its destructor. Every operation returns 0 or
// the Winsock-style code of the failure (see socket_error.h), so callers can put the
// code into a result or a text without touching errno. Move-only; not thread-safe except
// shutdownBoth(), which any thread may call to unblock the owner.
class Socket {
 public:
  Socket() = default;
  explicit Socket(SocketHandle handle) : handle_(handle) {}
  ~Socket() { close(); }
  Socket(Socket&& other) noexcept : handle_(other.release()) {}
  Socket& operator=(Socket&& other) noexcept;
  Socket(const Socket&) = delete;
  Socket& operator=(const Socket&) = delete;

  // A new IPv6 stream socket (close-on-exec); on failure an invalid Socket and code set.
  static Socket createTcp6(std::int32_t& code);

  bool valid() const { return handle_ != kInvalidSocket; }
  SocketHandle native() const { return handle_; }
  // Gives up ownership without closing.
  SocketHandle release();
  void close();

  std::int32_t setNonBlocking(bool nonBlocking);
  std::int32_t bind(const SocketAddress6& local);
  // 0 when connected at once, kCodeWouldBlock when a non-blocking connect is under way,
  // otherwise the failure's code.
  std::int32_t connect(const SocketAddress6& peer);
  std::int32_t localAddress(SocketAddress6& out) const;
  // Reads SO_ERROR into value; returns the code of the getsockopt call itself.
  std::int32_t pendingError(std::int32_t& value) const;
  // Makes the socket send and receive only through the interface. A socket already
  // pinned to that interface is left alone: re-pinning needs CAP_NET_RAW on Linux.
  static std::int32_t pinToInterface(SocketHandle socket, std::uint32_t interfaceIndex);
  // Both directions; ignores errors (the peer may already be gone).
  void shutdownBoth() const;

 private:
  SocketHandle handle_ = kInvalidSocket;
};

}  // namespace lumaro::remote
