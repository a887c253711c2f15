#include "net/tls_connection.h"

#include <mutex>

namespace lumaro::remote {

// What closing needs, apart from the handle and the socket's owner: closers keep it alive
// after the connection is gone, and the mutex keeps a late close from shutting down a
// socket number that the connection has already closed and someone else may now hold.
struct TlsConnection::Shutter {
  explicit Shutter(const Socket& owned) : socket(&owned) {}

  void close() {
    open = false;
    const std::lock_guard guard(lock);
    if (socket != nullptr) socket->shutdownBoth();
  }

  // Called by the connection before it closes its socket.
  void forget() {
    const std::lock_guard guard(lock);
    socket = nullptr;
  }

  std::atomic<bool> open{true};
  std::mutex lock;
  const Socket* socket;
};

struct TlsConnection::State {
  State(Socket owned, IdentityLocation identity, TlsStream::LogCallback log)
      : socket(std::move(owned)),
        shutter(std::make_shared<Shutter>(socket)),
        stream(std::make_unique<TlsStream>(std::move(identity), std::move(log))) {}
  ~State() {
    stream.reset();
    shutter->open = false;
    shutter->forget();
    socket.shutdownBoth();
  }

  Socket socket;
  std::shared_ptr<Shutter> shutter;
  std::unique_ptr<TlsStream> stream;
};

void TlsConnection::Closer::operator()() const {
  if (shutter_) {
    shutter_->close();
  }
}

TlsConnection::TlsConnection(std::unique_ptr<State> state) : state_(std::move(state)) {}
TlsConnection::TlsConnection(TlsConnection&&) noexcept = default;
TlsConnection& TlsConnection::operator=(TlsConnection&&) noexcept = default;
TlsConnection::~TlsConnection() = default;

std::optional<TlsConnection> TlsConnection::acceptTls(Socket socket,
                                                      const IdentityLocation& identity,
                                                      std::stop_token stop, std::string& error) {
  return start(std::move(socket), identity, {}, /*isServer=*/true, std::move(stop), error);
}

std::optional<TlsConnection> TlsConnection::startClient(Socket socket,
                                                        const IdentityLocation& identity,
                                                        TlsStream::LogCallback log,
                                                        std::stop_token stop, std::string& error) {
  return start(std::move(socket), identity, std::move(log), /*isServer=*/false, std::move(stop),
               error);
}

std::optional<TlsConnection> TlsConnection::start(Socket socket, const IdentityLocation& identity,
                                                  TlsStream::LogCallback log, bool isServer,
                                                  std::stop_token stop, std::string& error) {
  error.clear();
  auto state = std::make_unique<State>(std::move(socket), identity, std::move(log));
  if (!state->socket.valid()) {
    error = "set TLS socket timeout failed (errno=9)";
    return std::nullopt;
  }
  // Control messages are small and each matters at once (a Ping, a key, a pointer move):
  // with Nagle the second of two would wait for the peer's delayed acknowledgement,
  // about 40 ms on Linux. Set before the handshake, so its flights leave at once too.
  if (const SocketError noDelay = state->socket.setNoDelay(true); noDelay != 0) {
    error = socketErrorText("set TCP_NODELAY failed", noDelay);
    return std::nullopt;
  }
  const Socket& owned = state->socket;
  std::atomic<bool> stopped{false};
  {
    // Only for the handshake: a stop on an established connection has no effect here.
    const std::stop_callback onStop(stop, [&stopped, &owned] {
      stopped = true;
      owned.shutdownBoth();
    });
    if (stop.stop_requested()) {
      return std::nullopt;
    }
    if (!state->stream->start(state->socket, isServer, error)) {
      if (stopped) {
        error.clear();
      }
      return std::nullopt;
    }
  }
  // A stop that came after the handshake but before its callback was unregistered has
  // already shut the socket down: that setup was stopped, not completed.
  if (stopped) {
    error.clear();
    return std::nullopt;
  }
  return TlsConnection(std::move(state));
}

void TlsConnection::failed() { state_->shutter->close(); }

bool TlsConnection::readExact(std::span<std::uint8_t> buffer, std::string& error) {
  if (!state_) {
    error = "TLS stream is not readable";
    return false;
  }
  if (state_->stream->readExact(buffer, state_->shutter->open, error)) {
    return true;
  }
  failed();
  return false;
}

bool TlsConnection::writeAll(std::span<const std::uint8_t> bytes, std::string& error) {
  if (!state_ || !state_->shutter->open) {
    error = "TLS stream is not writable";
    return false;
  }
  if (state_->stream->writeAll(bytes, error)) {
    return true;
  }
  failed();
  return false;
}

bool TlsConnection::setReceiveTimeout(int milliseconds, std::string& error) {
  if (!state_ || !state_->shutter->open) {
    error = "TLS receive timeout must be 1..120000 milliseconds on a ready stream";
    return false;
  }
  return state_->stream->setReceiveTimeout(milliseconds, error);
}

const KeyHash& TlsConnection::peerKeyHash() const {
  // A moved-from handle has no peer.
  static const KeyHash kNone{};
  return state_ ? state_->stream->peerKeyHash() : kNone;
}

const Socket& TlsConnection::socket() const {
  // A moved-from handle has no socket.
  static const Socket kNone;
  return state_ ? state_->socket : kNone;
}

bool TlsConnection::isOpen() const { return state_ && state_->shutter->open; }

void TlsConnection::close() {
  if (state_) {
    state_->shutter->close();
  }
}

TlsConnection::Closer TlsConnection::closer() const {
  return state_ ? Closer(state_->shutter) : Closer();
}

}  // namespace lumaro::remote
