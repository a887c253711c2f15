#include "trust/pairing_commitment.h"

#include <gtest/gtest.h>

#include "trust/pairing_code.h"
#include "trust/pairing_error.h"

namespace lumaro::remote {
namespace {

template <typename Bytes>
Bytes filled(std::uint8_t value) {
  Bytes bytes{};
  bytes.fill(value);
  return bytes;
}

template <typename Bytes>
Bytes withLast(std::uint8_t value, std::uint8_t last) {
  Bytes bytes = filled<Bytes>(value);
  bytes.back() = last;
  return bytes;
}

// Known answers computed outside this code, in bash, the arguments in hexadecimal:
//   code() {
//     d=$({ printf "$1"; printf '%s' "$2" | xxd -r -p; } | openssl dgst -sha256 -r | cut -c1-8)
//     printf '%s %06d\n' "$d" $((0x$d % 1000000))
//   }
//   code 'Lumaro Remote Committed Pairing v1' "<smaller hash><larger hash><viewer><host>"
// Each nonce changes the code, and the two nonces are not interchangeable: a relay that
// could fix either one by itself would choose the code.
TEST(PairingCommitmentTest, BothNoncesEnterTheCodeInRoleOrder) {
  const KeyHash one = filled<KeyHash>(0x01);
  const KeyHash two = filled<KeyHash>(0x02);
  const auto aa = filled<PairingNonce>(0xAA);
  const auto bb = filled<PairingNonce>(0xBB);
  struct Case {
    const char* name;
    PairingNonces nonces;
    const char* code;
  } const cases[] = {
      {"viewer aa.., host bb..", {aa, bb}, "625990"},
      {"the roles swapped", {bb, aa}, "418954"},
      {"the Viewer's last byte", {withLast<PairingNonce>(0xAA, 0xAB), bb}, "432126"},
      {"the Host's last byte", {aa, withLast<PairingNonce>(0xBB, 0xBC)}, "345907"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(committedPairingCode(one, two, c.nonces), c.code);
    EXPECT_EQ(committedPairingCode(two, one, c.nonces), c.code);
  }
  // Not the designed code of the same keys ("801674").
  EXPECT_EQ(pairingCode(one, two), "801674");
}

// printf 'Lumaro Remote Pairing Commitment v1' followed by sixteen 0xaa bytes, SHA-256.
TEST(PairingCommitmentTest, TheCommitmentOpensOnlyWithItsNonce) {
  const auto nonce = filled<PairingNonce>(0xAA);
  const PairingCommitment commitment = commitToPairingNonce(nonce);
  EXPECT_EQ(lowerHex(commitment),
            "bda65d01b71fa485dd2183defde124d8b25a6047d2d7735a70e5ce81f6245e70");
  EXPECT_TRUE(opensPairingCommitment(commitment, nonce));
  EXPECT_FALSE(opensPairingCommitment(commitment, withLast<PairingNonce>(0xAA, 0xAB)));
  EXPECT_FALSE(opensPairingCommitment(withLast<PairingCommitment>(0, 1), nonce));
}

TEST(PairingCommitmentTest, FreshNoncesAndZeroHashesRefused) {
  EXPECT_NE(drawPairingNonce(), drawPairingNonce());
  try {
    committedPairingCode(KeyHash{}, filled<KeyHash>(1), {});
    ADD_FAILURE();
  } catch (const PairingError& error) {
    EXPECT_STREQ(error.what(), "Pairing requires valid public key hashes");
  }
}

}  // namespace
}  // namespace lumaro::remote
