/*
 * Runs TLS 1.2 over a borrowed socket by driving a platform::TlsEngine. start loads the identity,
 * sets socket time-outs, builds the engine through the factory and loops handshake steps under a
 * watchdog thread. readExact and writeAll then move plaintext through the engine, doing their
 * socket I/O in receiveStep and sendStep outside engineLock_. Reader and writer each hold their
 * own lock and share only the engine under engineLock_. Any read or write failure sets broken_,
 * after which both refuse. start must succeed before either is used.
 */
#include "net/tls_stream.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <optional>
#include <thread>

#include "net/tls_engine.h"

namespace lumaro::remote {
namespace {

// The largest plaintext a TLS record carries.
constexpr std::size_t kMaxRecordPlaintext = 16384;

// The code is printed in hex: operation "decrypt TLS record" with code 255 gives "decrypt TLS
// record failed (0xFF)". snprintf cuts the text at 159 characters.
std::string statusText(const char* operation, unsigned long code) {
  char text[160];
  std::snprintf(text, sizeof text, "%s failed (0x%lX)", operation, code);
  return text;
}

// The errno is printed in decimal: code 5 gives "TLS socket send failed (errno=5)".
std::string socketText(const char* operation, int code) {
  return std::string(operation) + " failed (errno=" + std::to_string(code) + ")";
}

// Shuts the socket down when the handshake has not ended within the limit, which makes
// the blocked handshake I/O fail at once.
class HandshakeWatchdog {
 public:
  // The thread waits until finish() sets ended_, a stop is requested, or the limit passes. Only in
  // the last case does it record fired_ and shut the socket down.
  explicit HandshakeWatchdog(const Socket& socket)
      : thread_([this, &socket](std::stop_token stop) {
          std::unique_lock lock(mutex_);
          const bool ended =
              wake_.wait_for(lock, stop, std::chrono::seconds(TlsStream::kHandshakeLimitSeconds),
                             [this] { return ended_; });
          if (!ended && !stop.stop_requested()) {
            fired_ = true;
            socket.shutdownBoth();
          }
        }) {}

  // Ends the watch and tells whether it fired.
  bool finish() {
    {
      const std::lock_guard lock(mutex_);
      // Set under the mutex so the waiting predicate cannot miss it between its check and its
      // sleep.
      ended_ = true;
    }
    wake_.notify_all();
    // Joining before fired_ is read makes the thread's write visible and guarantees the thread no
    // longer touches the socket.
    thread_.join();
    return fired_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable_any wake_;
  bool ended_ = false;
  bool fired_ = false;
  std::jthread thread_;
};

}  // namespace

TlsStream::TlsStream(IdentityLocation identity, LogCallback log)
    : TlsStream(std::move(identity), std::move(log), &platform::openTlsEngine) {}

TlsStream::TlsStream(IdentityLocation identity, LogCallback log, EngineFactory engineFactory)
    : identity_(std::move(identity)),
      log_(std::move(log)),
      engineFactory_(std::move(engineFactory)) {}

TlsStream::~TlsStream() = default;

bool TlsStream::start(Socket& socket, bool isServer, std::string& error) {
  // started_ is set before any step can fail, so a stream whose start failed can never be started
  // again.
  if (started_) {
    error = "TLS stream cannot be initialized twice";
    return false;
  }
  started_ = true;
  socket_ = &socket;
  std::optional<DeviceIdentity> identity;
  try {
    identity.emplace(loadOrCreateIdentity(identity_, log_));
  } catch (const std::exception& failure) {
    error = failure.what();
    return false;
  }
  // From here on, each blocking send or receive waits at most 15 s. The watchdog separately bounds
  // the whole handshake at 10 s.
  if (const int code = socket_->setTimeouts(std::chrono::milliseconds(kSocketTimeoutMs),
                                            /*receive=*/true, /*send=*/true)) {
    error = socketText("set TLS socket timeout", code);
    return false;
  }
  unsigned long code = 0;
  engine_ = engineFactory_(*identity, isServer, code);
  if (!engine_) {
    error = statusText("AcquireCredentialsHandle(Schannel)", code);
    return false;
  }
  // The buffers are sized before the handshake because receiveStep receives into scratch_ during
  // it.
  scratch_.resize(kReceiveScratchBytes);
  plaintext_.resize(kMaxRecordPlaintext);

  HandshakeWatchdog watchdog(*socket_);
  const bool completed = handshake(isServer, error);
  // A fired watchdog replaces whatever error the handshake reported, since its shutdown is what
  // made the handshake I/O fail.
  if (watchdog.finish()) {
    error = "TLS handshake exceeded 10 seconds";
    return false;
  }
  if (!completed) {
    return false;
  }
  return finishSetup(isServer, error);
}

bool TlsStream::handshake(bool isServer, std::string& error) {
  const char* operation = isServer ? "TLS server handshake" : "TLS client handshake";
  for (;;) {
    unsigned long code = 0;
    platform::TlsEngine::Result result;
    outgoing_.clear();
    {
      const std::lock_guard lock(engineLock_);
      result = engine_->handshake(code);
      engine_->takeOutput(outgoing_);
    }
    // Whatever the engine produced goes out in full, also the alert of a failure.
    std::string sendError;
    // Output is sent before the result is checked, so a failure alert still reaches the peer. When
    // the result is Failed, the engine's code is reported instead of any send error.
    const bool sent = outgoing_.empty() || sendStep(outgoing_, sendError);
    if (result == platform::TlsEngine::Result::Failed) {
      error = statusText(operation, code);
      return false;
    }
    if (!sent) {
      error = sendError;
      return false;
    }
    if (result == platform::TlsEngine::Result::Complete) {
      return true;
    }
    // WantInput: one receive, then the engine is stepped again with the new input.
    if (!receiveStep(error)) {
      return false;
    }
  }
}

bool TlsStream::finishSetup(bool isServer, std::string& error) {
  if (!engine_->negotiatedTls12()) {
    error = "TLS negotiation did not select TLS 1.2";
    return false;
  }
  try {
    peerKeyHash_ = engine_->peerKeyHash();
  } catch (const std::exception& failure) {
    error = failure.what();
    return false;
  }
  // ready_ is set only after the version and key-hash checks pass, so reads and writes refuse a
  // stream whose peer offered no usable key.
  ready_ = true;
  if (log_) {
    log_(std::string("TLS 1.2 mutual-auth handshake completed role=") +
         (isServer ? "server" : "client") + " peerKey=" + keyHashPrefixHex(peerKeyHash_));
  }
  return true;
}

bool TlsStream::receiveStep(std::string& error) {
  const IoResult result = socket_->receiveSome(scratch_);
  if (const int code = result.error) {
    error = socketText("TLS socket receive", code);
    return false;
  }
  const std::size_t received = result.bytes;
  if (received == 0) {
    error = "TLS peer closed the connection";
    return false;
  }
  const std::lock_guard lock(engineLock_);
  // The check counts buffered ciphertext plus the new bytes: 250000 pending and 16384 received
  // make 266384, which exceeds 262144 and fails.
  if (engine_->pendingInput() + received > kEncryptedInputLimit) {
    error = "TLS encrypted input exceeds 256 KiB limit";
    return false;
  }
  engine_->pushInput(std::span<const std::uint8_t>(scratch_.data(), received));
  return true;
}

bool TlsStream::sendStep(std::span<const std::uint8_t> bytes, std::string& error) {
  // Each send call is capped at 2147483647 bytes; larger spans take several passes of the loop.
  constexpr std::size_t kMaxPerCall = 2147483647;
  while (!bytes.empty()) {
    const IoResult result = socket_->sendSome(bytes.first(std::min(bytes.size(), kMaxPerCall)));
    if (const int code = result.error) {
      error = socketText("TLS socket send", code);
      return false;
    }
    const std::size_t sent = result.bytes;
    // A zero-byte send ends the loop, which would otherwise never advance.
    if (sent == 0) {
      error = "TLS socket closed before all bytes were sent";
      return false;
    }
    bytes = bytes.subspan(sent);
  }
  return true;
}

bool TlsStream::readExact(std::uint8_t* data, std::size_t size,
                          const std::atomic<bool>& keepReading, std::string& error) {
  error.clear();
  if (!ready_ || broken_ || (data == nullptr && size != 0)) {
    error = "TLS stream is not readable";
    return false;
  }
  // One reader at a time, since plaintext_ and its offsets belong to the reader alone.
  const std::lock_guard readGuard(readLock_);
  std::size_t filled = 0;
  auto fail = [&](std::string text) {
    broken_ = true;
    // A read cut short by the owner (close, stop) reports no text of its own.
    error = keepReading.load() ? std::move(text) : std::string();
    return false;
  };
  while (filled < size) {
    if (!keepReading.load()) {
      return fail({});
    }
    // Buffered plaintext from an earlier record is handed out before anything is decrypted.
    if (plaintextOffset_ < plaintextEnd_) {
      const std::size_t count = std::min(size - filled, plaintextEnd_ - plaintextOffset_);
      std::memcpy(data + filled, plaintext_.data() + plaintextOffset_, count);
      filled += count;
      plaintextOffset_ += count;
      continue;
    }
    // A whole record fits in what is still wanted: decrypt straight into it, sparing a copy.
    const bool direct = size - filled >= kMaxRecordPlaintext;
    unsigned long code = 0;
    std::size_t produced = 0;
    platform::TlsEngine::Result result;
    {
      const std::lock_guard lock(engineLock_);
      result = engine_->decrypt(
          direct ? std::span(data + filled, size - filled) : std::span(plaintext_), produced, code);
    }
    if (result == platform::TlsEngine::Result::Complete) {
      if (direct) {
        filled += produced;
      } else {
        // A new record replaces the buffer, which is already empty when this path runs.
        plaintextOffset_ = 0;
        plaintextEnd_ = produced;
      }
    }
    switch (result) {
      case platform::TlsEngine::Result::Complete:
        continue;
      case platform::TlsEngine::Result::Closed:
        return fail({});
      case platform::TlsEngine::Result::Failed:
        return fail(statusText("decrypt TLS record", code));
      case platform::TlsEngine::Result::WantInput: {
        std::string text;
        // Failing to receive breaks the stream with the receive's text, or with an empty text if
        // the flag was cleared meanwhile.
        if (!receiveStep(text)) {
          return fail(std::move(text));
        }
        break;
      }
    }
  }
  return true;
}

bool TlsStream::writeAll(const std::uint8_t* data, std::size_t size, std::string& error) {
  error.clear();
  if (!ready_ || broken_ || (data == nullptr && size != 0)) {
    error = "TLS stream is not writable";
    return false;
  }
  const std::lock_guard writeGuard(writeLock_);
  // Each chunk becomes one record of at most the engine's message size.
  const std::size_t chunkLimit = engine_->maximumMessageSize();
  for (std::size_t offset = 0; offset < size;) {
    const std::size_t chunk = std::min(chunkLimit, size - offset);
    unsigned long code = 0;
    bool encrypted;
    // outgoing_ is shared with the handshake, which has finished before ready_ allows any write.
    outgoing_.clear();
    {
      const std::lock_guard lock(engineLock_);
      encrypted = engine_->encrypt(std::span<const std::uint8_t>(data + offset, chunk), code);
      engine_->takeOutput(outgoing_);
    }
    if (!encrypted) {
      broken_ = true;
      error = statusText("encrypt TLS record", code);
      return false;
    }
    // Sending each record before encrypting the next keeps the engine's unsent output within one
    // record.
    if (!sendStep(outgoing_, error)) {
      broken_ = true;
      return false;
    }
    offset += chunk;
  }
  return true;
}

std::size_t TlsStream::unsentBytes() const {
  const std::lock_guard lock(engineLock_);
  // Before start has made an engine, nothing is pending, so the result is 0.
  return engine_ ? engine_->pendingOutput() : 0;
}

bool TlsStream::setReceiveTimeout(int milliseconds, std::string& error) {
  if (!ready_ || broken_ || milliseconds < 1 || milliseconds > 120000) {
    error = "TLS receive timeout must be 1..120000 milliseconds on a ready stream";
    return false;
  }
  // Only the receive time-out changes; sends keep the 15 s limit set by start.
  if (const int code = socket_->setTimeouts(std::chrono::milliseconds(milliseconds), true, false)) {
    error = socketText("set TLS receive timeout", code);
    return false;
  }
  return true;
}

}  // namespace lumaro::remote
