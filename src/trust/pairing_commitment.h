#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "net/key_hash.h"

namespace lumaro::remote {

// The commitment extension of the pairing code. The designed code is a hash of the two
// stable key hashes only, so a man in the middle can search offline for a key of its own
// whose code on one side equals the code on the other. When both devices announce the
// extension, each draws a fresh 128-bit nonce for the attempt; the Viewer commits to its
// nonce before it learns the Host's and opens the commitment only afterwards, and both
// nonces enter the code. A relay must then fix its own nonce on one side before it can
// know the other side's, which leaves it one guess in a million per attempt.
using PairingNonce = std::array<std::uint8_t, 16>;
using PairingCommitment = std::array<std::uint8_t, 32>;

// The two nonces of one attempt, by role.
struct PairingNonces {
  PairingNonce viewer{};
  PairingNonce host{};
};

// A fresh nonce from the system's secure generator. Throws PairingError "Pairing request
// RNG failed" when the generator is unavailable.
PairingNonce drawPairingNonce();

// SHA-256 over a fixed label and the nonce: hides the nonce (128 random bits) and binds
// the Viewer to it.
PairingCommitment commitToPairingNonce(const PairingNonce& nonce);

// Whether nonce opens commitment, compared in constant time.
bool opensPairingCommitment(const PairingCommitment& commitment, const PairingNonce& nonce);

// The code of the extension: SHA-256 over its own fixed label, the two key hashes in
// ascending byte order, the Viewer's nonce and the Host's nonce; the digest becomes six
// digits exactly as the designed code's does. Symmetric in the key hashes. Throws the
// same PairingError texts as pairingCode.
std::string committedPairingCode(const KeyHash& a, const KeyHash& b, const PairingNonces& nonces);

}  // namespace lumaro::remote
