#include "trust/pairing_code.h"

#include <gtest/gtest.h>

#include <string_view>
#include <vector>

#include "trust/pairing_error.h"

namespace lumaro::remote {
namespace {

KeyHash hashOf(std::uint8_t seed) {
  KeyHash hash{};
  for (std::size_t i = 0; i < hash.size(); ++i) {
    hash[i] = static_cast<std::uint8_t>(seed * 31 + i);
  }
  return hash;
}

TEST(PairingCodeTest, SymmetricSixDigitsOverOrderedHashes) {
  for (int seed = 1; seed < 40; ++seed) {
    const KeyHash a = hashOf(static_cast<std::uint8_t>(seed));
    const KeyHash b = hashOf(static_cast<std::uint8_t>(seed + 100));
    const std::string code = pairingCode(a, b);
    SCOPED_TRACE(code);
    EXPECT_EQ(code, pairingCode(b, a));
    ASSERT_EQ(code.size(), 6u);
    EXPECT_EQ(code.find_first_not_of("0123456789"), std::string::npos);

    // The derivation spelled out: label, smaller hash, larger hash; first four digest
    // bytes big-endian modulo one million.
    constexpr std::string_view kLabel = "Lumaro Remote Pairing v1";
    std::vector<std::uint8_t> input(kLabel.begin(), kLabel.end());
    const bool aFirst = a < b;
    const KeyHash& low = aFirst ? a : b;
    const KeyHash& high = aFirst ? b : a;
    input.insert(input.end(), low.begin(), low.end());
    input.insert(input.end(), high.begin(), high.end());
    const auto digest = sha256(input);
    const std::uint32_t value =
        (std::uint32_t{digest[0]} << 24) | (digest[1] << 16) | (digest[2] << 8) | digest[3];
    EXPECT_EQ(std::stoul(code), value % 1000000);
  }
  EXPECT_EQ(pairingCode(hashOf(1), hashOf(1)).size(), 6u);
}

TEST(PairingCodeTest, DigestEdgeValues) {
  std::array<std::uint8_t, 32> digest{};
  digest[4] = 0xFF;  // only the first four bytes count
  EXPECT_EQ(pairingCodeFromDigest(digest), "000000");
  digest[0] = digest[1] = digest[2] = digest[3] = 0xFF;  // 4294967295 % 1000000
  EXPECT_EQ(pairingCodeFromDigest(digest), "967295");
  digest = {0x00, 0x00, 0x00, 0x2A};
  EXPECT_EQ(pairingCodeFromDigest(digest), "000042");
}

TEST(PairingCodeTest, ZeroHashIsRefused) {
  for (const auto& [a, b] : {std::pair{KeyHash{}, hashOf(1)}, std::pair{hashOf(1), KeyHash{}}}) {
    try {
      pairingCode(a, b);
      ADD_FAILURE();
    } catch (const PairingError& error) {
      EXPECT_STREQ(error.what(), "Pairing requires valid public key hashes");
    }
  }
}

}  // namespace
}  // namespace lumaro::remote
