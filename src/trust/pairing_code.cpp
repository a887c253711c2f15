/*
 * Derives the six-digit pairing code. pairingCode puts the two key hashes in byte order after a
 * fixed label, hashes them, and passes the digest to pairingCodeFromDigest, which reduces its
 * first four bytes to six digits.
 */
#include "trust/pairing_code.h"

#include <algorithm>
#include <cstdio>
#include <string_view>
#include <vector>

#include "trust/pairing_error.h"

namespace lumaro::remote {
namespace {

// Hashed in front of the two key hashes; every device of the system uses the same text.
constexpr std::string_view kLabel = "Lumaro Remote Pairing v1";

}  // namespace

std::string pairingCodeFromDigest(const std::array<std::uint8_t, 32>& digest) {
  // Big-endian read of digest bytes 0 to 3; when all four are 0xFF the value is 4294967295, which
  // gives 967295.
  const std::uint32_t value = (std::uint32_t{digest[0]} << 24) | (std::uint32_t{digest[1]} << 16) |
                              (std::uint32_t{digest[2]} << 8) | std::uint32_t{digest[3]};
  char text[8];
  // Eight bytes hold six digits and the terminator; %06u keeps leading zeros, so 42 prints as
  // 000042.
  std::snprintf(text, sizeof text, "%06u", static_cast<unsigned>(value % 1000000U));
  return text;
}

std::string pairingCode(const KeyHash& a, const KeyHash& b) {
  if (isZeroKeyHash(a) || isZeroKeyHash(b)) {
    throw PairingError("Pairing requires valid public key hashes");
  }
  // Equal hashes take a first, which yields the same bytes either way; the ordering makes the code
  // independent of argument order.
  const bool aFirst =
      std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end()) || a == b;
  const KeyHash& first = aFirst ? a : b;
  const KeyHash& second = aFirst ? b : a;
  std::vector<std::uint8_t> input(kLabel.begin(), kLabel.end());
  input.insert(input.end(), first.begin(), first.end());
  input.insert(input.end(), second.begin(), second.end());
  try {
    return pairingCodeFromDigest(sha256(input));
  } catch (const Sha256Error& failure) {
    throw PairingError(failure.initialization() ? "Cannot initialize pairing SHA-256"
                                                : "Pairing SHA-256 failed");
  }
}

}  // namespace lumaro::remote
