#include "trust/pairing_code.h"

#include <gtest/gtest.h>

#include <utility>

#include "trust/pairing_error.h"

namespace lumaro::remote {
namespace {

KeyHash filled(std::uint8_t value) {
  KeyHash hash{};
  hash.fill(value);
  return hash;
}

KeyHash withEnds(std::uint8_t first, std::uint8_t rest, std::uint8_t last) {
  KeyHash hash = filled(rest);
  hash.front() = first;
  hash.back() = last;
  return hash;
}

// Known answers computed outside this code, in bash, with $1 the smaller hash and $2 the
// larger in hexadecimal:
//   code() {
//     d=$({ printf 'Lumaro Remote Pairing v1'; printf '%s%s' "$1" "$2" | xxd -r -p; } |
//         openssl dgst -sha256 -r | cut -c1-8)
//     printf '%s %06d\n' "$d" $((0x$d % 1000000))
//   }
// For example `code $(printf '01%.0s' $(seq 32)) $(printf '02%.0s' $(seq 32))` prints
// "1675898a 801674". A changed label, order or reduction fails these.
TEST(PairingCodeTest, KnownAnswersInEitherArgumentOrder) {
  struct Case {
    const char* name;
    KeyHash smaller;
    KeyHash larger;
    const char* code;
  } const cases[] = {
      {"01.. and 02..", filled(0x01), filled(0x02), "801674"},
      {"00..01 and ff..", withEnds(0x00, 0x00, 0x01), filled(0xFF), "101924"},
      {"equal hashes", filled(0x5A), filled(0x5A), "769734"},
      // Bytes compare unsigned: 0x7F.. is smaller than 0x80.. (signed chars would say not).
      {"7fff.. and 8000..", withEnds(0x7F, 0xFF, 0xFF), withEnds(0x80, 0x00, 0x00), "287925"},
      {"differ in the last byte", withEnds(0x33, 0x33, 0x10), withEnds(0x33, 0x33, 0x11), "153258"},
      {"leading zero kept", filled(0x0A), filled(0x0A), "025023"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(pairingCode(c.smaller, c.larger), c.code);
    EXPECT_EQ(pairingCode(c.larger, c.smaller), c.code);
  }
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
  for (const auto& [a, b] : {std::pair{KeyHash{}, filled(1)}, std::pair{filled(1), KeyHash{}}}) {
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
