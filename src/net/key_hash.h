#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <stdexcept>
#include <string>

namespace lumaro::remote {

// A device's cryptographic identity: SHA-256 of its 65-byte uncompressed P-256 public
// key (04 || X || Y). All zero bytes never identify a device.
using KeyHash = std::array<std::uint8_t, 32>;

// Raised by sha256() when the hashing service fails. `initialization` tells whether the
// digest could not even be set up, so callers with their own texts can tell the two apart.
class Sha256Error : public std::runtime_error {
 public:
  Sha256Error(bool initialization, unsigned long code);
  bool initialization() const { return initialization_; }

 private:
  bool initialization_;
};

// SHA-256 of bytes through the platform's digest. Any thread. Throws Sha256Error with the
// text "SHA-256 failed (NTSTATUS=0x<CODE>)".
std::array<std::uint8_t, 32> sha256(std::span<const std::uint8_t> bytes);

// True when every byte is zero (such a hash never identifies a device).
bool isZeroKeyHash(const KeyHash& hash);

// The usable-public-key rule applied to a DER SubjectPublicKeyInfo: id-ecPublicKey, named
// curve P-256 as the exact parameter bytes, and a 65-byte uncompressed point with no spare
// bits. Returns the key hash, or throws IdentityError "TLS certificate does not contain a
// usable public key".
KeyHash keyHashFromSubjectPublicKeyInfo(std::span<const std::uint8_t> spkiDer);

// The first 8 bytes as 16 lower-case hex digits, for log lines.
std::string keyHashPrefixHex(const KeyHash& hash);

// All 32 bytes as 64 lower-case hex digits.
std::string lowerHex(std::span<const std::uint8_t> bytes);

}  // namespace lumaro::remote
