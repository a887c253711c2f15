/*
 * Tests SHA-256 against fixed digests, and the key hash as the digest of just the point in a P-256
 * SubjectPublicKeyInfo. It also tests the refusal of altered or resized encodings and the
 * zero-hash check.
 */
#include "net/key_hash.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "net/identity_error.h"

namespace lumaro::remote {
namespace {

std::vector<std::uint8_t> bytesOf(std::string_view text) {
  return std::vector<std::uint8_t>(text.begin(), text.end());
}

// A well-formed P-256 SubjectPublicKeyInfo with an uncompressed point whose coordinates
// are 1, 2, ..., 64.
std::vector<std::uint8_t> p256Spki() {
  std::vector<std::uint8_t> spki = {0x30, 0x59, 0x30, 0x13, 0x06, 0x07, 0x2A, 0x86, 0x48,
                                    0xCE, 0x3D, 0x02, 0x01, 0x06, 0x08, 0x2A, 0x86, 0x48,
                                    0xCE, 0x3D, 0x03, 0x01, 0x07, 0x03, 0x42, 0x00, 0x04};
  // The 27-byte prefix plus 64 coordinate bytes gives the 91-byte size the parser requires.
  for (int i = 1; i <= 64; ++i) {
    spki.push_back(static_cast<std::uint8_t>(i));
  }
  return spki;
}

TEST(Sha256Test, KnownDigests) {
  // Fixed digests of an empty input and of "abc" check sha256 and lowerHex together.
  EXPECT_EQ(lowerHex(sha256({})),
            "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(lowerHex(sha256(bytesOf("abc"))),
            "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

TEST(KeyHashTest, HashCoversExactlyTheUncompressedPoint) {
  const std::vector<std::uint8_t> spki = p256Spki();
  const KeyHash hash = keyHashFromSubjectPublicKeyInfo(spki);
  // Offset 26 is where the point starts, so the hash must cover exactly its 65 bytes and nothing
  // of the encoding around it.
  EXPECT_EQ(hash, sha256(std::span<const std::uint8_t>(spki).subspan(26)));
  EXPECT_EQ(keyHashPrefixHex(hash), lowerHex(std::span<const std::uint8_t>(hash).first(8)));
  EXPECT_EQ(keyHashPrefixHex(hash).size(), 16u);
}

TEST(KeyHashTest, RefusesEveryOtherKeyInfo) {
  struct Case {
    const char* name;
    std::size_t offset;  // byte changed, or the size to cut to / grow by
    int change;          // new value; -1 cut, -2 append a byte
  };
  const Case cases[] = {
      {"RSA-like algorithm", 12, 0x02},
      {"P-384 curve", 22, 0x22},
      {"spare bits in the bit string", 25, 0x01},
      {"compressed point", 26, 0x02},
      {"hybrid point", 26, 0x06},
      {"one byte short", 90, -1},
      {"one byte more", 0, -2},
      {"outer length", 1, 0x5A},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::uint8_t> spki = p256Spki();
    // -1 cuts to offset bytes (90, one short of 91); -2 appends a zero byte, making 92, and
    // ignores offset.
    if (c.change == -1) {
      spki.resize(c.offset);
    } else if (c.change == -2) {
      spki.push_back(0);
    } else {
      // Every changed offset (1, 12, 22, 25, 26) lies inside the fixed 27-byte prefix, so the
      // prefix comparison refuses it.
      spki[c.offset] = static_cast<std::uint8_t>(c.change);
    }
    try {
      keyHashFromSubjectPublicKeyInfo(spki);
      // Any normal return counts as acceptance; a pass needs IdentityError with exactly the
      // usable-key text.
      ADD_FAILURE() << "accepted";
    } catch (const IdentityError& error) {
      EXPECT_STREQ(error.what(), "TLS certificate does not contain a usable public key");
    }
  }
}

TEST(KeyHashTest, ZeroHashIsRecognised) {
  KeyHash hash{};
  EXPECT_TRUE(isZeroKeyHash(hash));
  // One non-zero byte anywhere, here the last, is enough to make the hash non-zero.
  hash[31] = 1;
  EXPECT_FALSE(isZeroKeyHash(hash));
}

}  // namespace
}  // namespace lumaro::remote
