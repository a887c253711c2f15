#pragma once

#include <string>

#include "net/key_hash.h"

namespace lumaro::remote {

// The six-digit code both users compare: SHA-256 over a fixed label and the two key hashes
// in ascending byte order, first four digest bytes big-endian modulo 1000000, with leading
// zeros. Symmetric in its arguments. Throws PairingError "Pairing requires valid public
// key hashes" for a zero hash, or the pairing SHA-256 texts.
std::string pairingCode(const KeyHash& a, const KeyHash& b);

// The code of a given digest (its first four bytes), for the derivation's last step.
std::string pairingCodeFromDigest(const std::array<std::uint8_t, 32>& digest);

}  // namespace lumaro::remote
