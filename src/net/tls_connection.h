#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <stop_token>
#include <string>

#include "net/device_identity.h"
#include "net/socket.h"
#include "net/tls_stream.h"

namespace lumaro::remote {

// An authenticated TLS 1.2 connection that owns its socket and its TlsStream. Movable
// handle; destruction shuts the socket down and closes it. Operations never throw: they
// return false and fill `error`; an empty text means the connection was closed (close(),
// a stop, or the peer ending the TLS session) and callers use their own generic text.
class TlsConnection {
  struct Shutter;

 public:
  // Closes one connection from any thread, like close(), also after the handle has moved;
  // does nothing once the connection is destroyed (its socket number is never touched
  // again, whoever reuses it). Copyable and cheap; meant for stop callbacks:
  //   std::stop_callback onStop(token, connection.closer());
  class Closer {
   public:
    Closer() = default;
    void operator()() const;

   private:
    friend class TlsConnection;
    explicit Closer(std::shared_ptr<Shutter> shutter) : shutter_(std::move(shutter)) {}
    std::shared_ptr<Shutter> shutter_;
  };

  TlsConnection(TlsConnection&&) noexcept;
  TlsConnection& operator=(TlsConnection&&) noexcept;
  ~TlsConnection();

  // Server role over an accepted socket (the Host's listener). Takes the socket in both
  // outcomes (closed on failure). A stop requested before or during the setup shuts the
  // socket down and the result is nothing with an empty text. No log callback.
  static std::optional<TlsConnection> acceptTls(Socket socket, const IdentityLocation& identity,
                                                std::stop_token stop, std::string& error);

  // Client role over an already connected (and pinned) socket: the last step of the
  // route-pinned connect. Same ownership and stop rules; log receives the handshake line.
  static std::optional<TlsConnection> startClient(Socket socket, const IdentityLocation& identity,
                                                  TlsStream::LogCallback log, std::stop_token stop,
                                                  std::string& error);

  // The stream's operations with this handle's open flag. A failed read or write clears
  // the flag and shuts the socket down, so a reader and a writer on other threads stop.
  bool readExact(std::span<std::uint8_t> buffer, std::string& error);
  bool writeAll(std::span<const std::uint8_t> bytes, std::string& error);
  // Only while open: 1..120000 ms.
  bool setReceiveTimeout(int milliseconds, std::string& error);

  // All zero for a moved-from handle.
  const KeyHash& peerKeyHash() const;
  // For route inspection and logging; still owned by this connection.
  const Socket& socket() const;
  bool isOpen() const;
  // Clears the open flag and shuts the socket down in both directions, which makes a
  // blocked read fail with an empty text. Safe from any thread. A stop callback uses
  // closer() instead of capturing this handle, which may move or die before the stop.
  void close();
  // Does nothing for a moved-from handle.
  Closer closer() const;

 private:
  struct State;
  explicit TlsConnection(std::unique_ptr<State> state);
  static std::optional<TlsConnection> start(Socket socket, const IdentityLocation& identity,
                                            TlsStream::LogCallback log, bool isServer,
                                            std::stop_token stop, std::string& error);
  void failed();

  std::unique_ptr<State> state_;
};

}  // namespace lumaro::remote
