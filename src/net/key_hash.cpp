#include "net/key_hash.h"

#include <algorithm>
#include <cstdio>

#include "net/identity_error.h"

namespace lumaro::remote {
namespace {

// The only SubjectPublicKeyInfo encoding that satisfies the rule: DER is canonical and an
// AlgorithmIdentifier holds nothing but the OID and its parameters, so the rule (algorithm
// id-ecPublicKey, parameters 06 08 2A 86 48 CE 3D 03 01 07, a bit string of 65 whole bytes
// starting with 04) pins every byte before the point's coordinates.
constexpr std::array<std::uint8_t, 27> kP256UncompressedPrefix = {
    0x30, 0x59,                                                  // SEQUENCE, 89 bytes
    0x30, 0x13,                                                  //  SEQUENCE, 19 bytes
    0x06, 0x07, 0x2A, 0x86, 0x48, 0xCE, 0x3D, 0x02, 0x01,        //   id-ecPublicKey
    0x06, 0x08, 0x2A, 0x86, 0x48, 0xCE, 0x3D, 0x03, 0x01, 0x07,  //   prime256v1
    0x03, 0x42, 0x00,                                            //  BIT STRING, 0 spare bits
    0x04};                                                       //   uncompressed point
constexpr std::size_t kSpkiSize = 91;
constexpr std::size_t kPointOffset = 26;
constexpr std::size_t kPointSize = 65;

}  // namespace

Sha256Error::Sha256Error(bool initialization, unsigned long code)
    : std::runtime_error([code] {
        char text[64];
        std::snprintf(text, sizeof text, "SHA-256 failed (NTSTATUS=0x%lX)", code);
        return std::string(text);
      }()),
      initialization_(initialization) {}

bool isZeroKeyHash(const KeyHash& hash) {
  return std::all_of(hash.begin(), hash.end(), [](std::uint8_t b) { return b == 0; });
}

KeyHash keyHashFromSubjectPublicKeyInfo(std::span<const std::uint8_t> spkiDer) {
  if (spkiDer.size() != kSpkiSize || !std::equal(kP256UncompressedPrefix.begin(),
                                                 kP256UncompressedPrefix.end(), spkiDer.begin())) {
    throw IdentityError("TLS certificate does not contain a usable public key");
  }
  return sha256(spkiDer.subspan(kPointOffset, kPointSize));
}

std::string lowerHex(std::span<const std::uint8_t> bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string text;
  text.reserve(bytes.size() * 2);
  for (const std::uint8_t b : bytes) {
    text.push_back(kDigits[b >> 4]);
    text.push_back(kDigits[b & 0x0F]);
  }
  return text;
}

std::string keyHashPrefixHex(const KeyHash& hash) {
  return lowerHex(std::span<const std::uint8_t>(hash.data(), 8));
}

}  // namespace lumaro::remote
