#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "net/device_identity.h"

namespace lumaro::remote::platform {

// The TLS 1.2 state machine of one connection, without any I/O: received ciphertext is
// pushed in, produced ciphertext is taken out, and the stream above does the socket work,
// so every limit, time-out and text lives in one portable place. Not thread-safe: the
// owner serialises every call. Failure codes are the TLS library's error numbers.
class TlsEngine {
 public:
  enum class Result { Complete, WantInput, Closed, Failed };

  virtual ~TlsEngine() = default;

  // Appends received ciphertext (never fails short of memory exhaustion).
  virtual void pushInput(std::span<const std::uint8_t> ciphertext) = 0;
  // Ciphertext pushed but not yet consumed by the state machine.
  virtual std::size_t pendingInput() const = 0;
  // Appends the ciphertext produced so far (handshake messages, records) to out.
  virtual void takeOutput(std::vector<std::uint8_t>& out) = 0;
  // Ciphertext produced but not yet taken.
  virtual std::size_t pendingOutput() const = 0;

  // Advances the handshake with the input pushed so far.
  virtual Result handshake(unsigned long& code) = 0;
  // Decrypts the next complete record (at most out.size() bytes of it; the rest stays for
  // the next call) into out. Complete with produced > 0, WantInput when no record is
  // complete, Closed when the peer ended the TLS session. There is no renegotiation: a
  // request for one (which the engine would have to answer, though only writes send)
  // makes it Failed at once, leaving at most that one answer in the output.
  virtual Result decrypt(std::span<std::uint8_t> out, std::size_t& produced,
                         unsigned long& code) = 0;
  // Encrypts at most maximumMessageSize() bytes as one record into the output.
  virtual bool encrypt(std::span<const std::uint8_t> chunk, unsigned long& code) = 0;

  virtual bool negotiatedTls12() const = 0;
  virtual std::size_t maximumMessageSize() const = 0;
  // The peer certificate's key hash; throws IdentityError ("TLS peer did not provide a
  // certificate", "TLS certificate does not contain a usable public key") or Sha256Error.
  virtual KeyHash peerKeyHash() const = 0;
};

// A client or server engine presenting identity, TLS 1.2 only, ECDHE-ECDSA with AES-GCM,
// asking the peer for its certificate and accepting any (trust is decided by key hash).
// Null with code set when the library refuses the configuration.
std::unique_ptr<TlsEngine> openTlsEngine(const DeviceIdentity& identity, bool isServer,
                                         unsigned long& code);

}  // namespace lumaro::remote::platform
