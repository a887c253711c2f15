/*
 * Implements the nonce commitment: draws a fresh random nonce, commits to it by hashing it after
 * its own label, and checks an opening in constant time. It then mixes both nonces with the
 * ordered key hashes into a code, reduced by the shared pairingCodeFromDigest. Every SHA-256
 * failure is turned into a PairingError by one helper.
 */
#include "trust/pairing_commitment.h"

#include <algorithm>
#include <string_view>
#include <vector>

#include "base/constant_time_equal.h"
#include "base/secure_random.h"
#include "trust/pairing_code.h"
#include "trust/pairing_error.h"

namespace lumaro::remote {
namespace {

// Both differ from the designed code's label, so no digest of one kind is ever a digest of
// the other.
constexpr std::string_view kCommitmentLabel = "Lumaro Remote Pairing Commitment v1";
constexpr std::string_view kCodeLabel = "Lumaro Remote Committed Pairing v1";

// Maps Sha256Error to the same PairingError texts that pairingCode uses, so callers catch one
// exception type.
std::array<std::uint8_t, 32> pairingSha256(const std::vector<std::uint8_t>& input) {
  try {
    return sha256(input);
  } catch (const Sha256Error& failure) {
    throw PairingError(failure.initialization() ? "Cannot initialize pairing SHA-256"
                                                : "Pairing SHA-256 failed");
  }
}

}  // namespace

PairingNonce drawPairingNonce() {
  PairingNonce nonce{};
  if (!base::fillSecureRandom(nonce)) throw PairingError("Pairing request RNG failed");
  return nonce;
}

PairingCommitment commitToPairingNonce(const PairingNonce& nonce) {
  std::vector<std::uint8_t> input(kCommitmentLabel.begin(), kCommitmentLabel.end());
  input.insert(input.end(), nonce.begin(), nonce.end());
  return pairingSha256(input);
}

bool opensPairingCommitment(const PairingCommitment& commitment, const PairingNonce& nonce) {
  // Recomputes the commitment from the nonce and compares; a one-byte change in either argument
  // makes the result false.
  const PairingCommitment expected = commitToPairingNonce(nonce);
  return base::constantTimeEqual(expected, commitment);
}

std::string committedPairingCode(const KeyHash& a, const KeyHash& b, const PairingNonces& nonces) {
  if (isZeroKeyHash(a) || isZeroKeyHash(b)) {
    throw PairingError("Pairing requires valid public key hashes");
  }
  // a comes first unless b sorts strictly before it, which is pairingCode's ordering, so swapping
  // the key hashes keeps the code.
  const bool aFirst = !std::lexicographical_compare(b.begin(), b.end(), a.begin(), a.end());
  const KeyHash& first = aFirst ? a : b;
  const KeyHash& second = aFirst ? b : a;
  std::vector<std::uint8_t> input(kCodeLabel.begin(), kCodeLabel.end());
  input.insert(input.end(), first.begin(), first.end());
  input.insert(input.end(), second.begin(), second.end());
  // Nonces go in role order, Viewer then Host, so swapping them gives a different code.
  input.insert(input.end(), nonces.viewer.begin(), nonces.viewer.end());
  input.insert(input.end(), nonces.host.begin(), nonces.host.end());
  return pairingCodeFromDigest(pairingSha256(input));
}

}  // namespace lumaro::remote
