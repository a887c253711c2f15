#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <vector>

#include "net/device_identity.h"
#include "net/socket.h"

namespace lumaro::remote {

namespace platform {
class TlsEngine;
}

// TLS 1.2 with mutual authentication over a connected socket that someone else owns.
// Both sides present their device certificate; no chain or name is validated; after the
// handshake the peer's key hash is known and the layers above decide whether to trust it.
//
// Operations never throw: they return false and fill `error` with the system's text. A
// failure with an empty text means the stream was closed (by the owner's flag or by the
// peer ending the TLS session). One thread may read while another writes.
class TlsStream {
 public:
  using LogCallback = std::function<void(const std::string&)>;

  static constexpr int kSocketTimeoutMs = 15000;
  static constexpr int kHandshakeLimitSeconds = 10;
  static constexpr std::size_t kReceiveScratchBytes = 16384;
  static constexpr std::size_t kEncryptedInputLimit = 262144;

  // Nothing happens on the network yet. log, when set, receives one line per completed
  // handshake, and a warning when the identity it creates is stored but not yet durable.
  explicit TlsStream(IdentityLocation identity, LogCallback log = {});

  // Makes the TLS engine for a started stream; the default is the platform's.
  using EngineFactory = std::function<std::unique_ptr<platform::TlsEngine>(
      const DeviceIdentity& identity, bool isServer, unsigned long& code)>;
  // For tests of the stream's own rules (limits, texts) under a scripted engine.
  TlsStream(IdentityLocation identity, LogCallback log, EngineFactory engineFactory);
  ~TlsStream();
  TlsStream(const TlsStream&) = delete;
  TlsStream& operator=(const TlsStream&) = delete;

  // Loads the identity, sets 15 s socket time-outs and runs the handshake in the given
  // role, bounded by a 10 s watchdog that shuts the socket down. Once per stream; blocks.
  bool start(Socket& socket, bool isServer, std::string& error);

  // Fills all of data[0..size) or fails. Stops with an empty text as soon as keepReading
  // is cleared (the owner also shuts the socket down to unblock a waiting receive). A
  // failure marks the stream broken.
  bool readExact(std::uint8_t* data, std::size_t size, const std::atomic<bool>& keepReading,
                 std::string& error);
  bool readExact(std::span<std::uint8_t> buffer, const std::atomic<bool>& keepReading,
                 std::string& error) {
    return readExact(buffer.data(), buffer.size(), keepReading, error);
  }

  // Sends all bytes as records of at most 16 KiB, each sent before the next is encrypted.
  // A failure marks the stream broken.
  bool writeAll(const std::uint8_t* data, std::size_t size, std::string& error);
  bool writeAll(std::span<const std::uint8_t> bytes, std::string& error) {
    return writeAll(bytes.data(), bytes.size(), error);
  }

  // 1..120000 ms on a ready, unbroken stream.
  bool setReceiveTimeout(int milliseconds, std::string& error);

  // The authenticated peer's key hash (zero before the handshake completed).
  const KeyHash& peerKeyHash() const { return peerKeyHash_; }
  bool ready() const { return ready_.load(); }
  // Ciphertext the engine produced that no write has sent yet: what a peer could make us
  // hold by asking for answers while we only read; a read that makes the engine answer
  // fails, so this stays within one answer.
  std::size_t unsentBytes() const;
  bool broken() const { return broken_.load(); }

 private:
  bool handshake(bool isServer, std::string& error);
  bool receiveStep(std::string& error);
  bool sendStep(std::span<const std::uint8_t> bytes, std::string& error);
  bool finishSetup(bool isServer, std::string& error);

  IdentityLocation identity_;
  LogCallback log_;
  EngineFactory engineFactory_;
  bool started_ = false;
  std::atomic<bool> ready_{false};
  std::atomic<bool> broken_{false};
  Socket* socket_ = nullptr;
  KeyHash peerKeyHash_{};

  // The engine is not thread-safe; a reader and a writer take turns on it for the short
  // CPU-only steps and do their socket I/O outside this lock.
  mutable std::mutex engineLock_;
  std::unique_ptr<platform::TlsEngine> engine_;

  std::mutex readLock_;
  std::vector<std::uint8_t> scratch_;
  // Decrypted bytes not yet handed out: plaintext_[plaintextOffset_, plaintextEnd_).
  std::vector<std::uint8_t> plaintext_;
  std::size_t plaintextOffset_ = 0;
  std::size_t plaintextEnd_ = 0;

  std::mutex writeLock_;
  std::vector<std::uint8_t> outgoing_;
};

}  // namespace lumaro::remote
