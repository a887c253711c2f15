#include "base/secure_random.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>

#include "base/secure_wipe.h"

namespace lumaro::remote::base {
namespace {

TEST(SecureRandom, FillsEveryByteOfALargeRequest) {
  // Larger than one getrandom(2) call returns (32 MiB - 1 on Linux): a short read must be
  // continued, not reported as filled. Each of the 256 values then occurs, which a buffer
  // left partly untouched (zeros) could not fake for its tail.
  std::vector<std::uint8_t> bytes(33u << 20, 0);
  ASSERT_TRUE(fillSecureRandom(bytes));
  std::array<bool, 256> seen{};
  for (std::size_t i = bytes.size() - 64 * 1024; i < bytes.size(); ++i) {
    seen[bytes[i]] = true;
  }
  for (std::size_t v = 0; v < seen.size(); ++v) {
    EXPECT_TRUE(seen[v]) << v;
  }
}

TEST(SecureRandom, EmptyRequestSucceeds) { EXPECT_TRUE(fillSecureRandom({})); }

TEST(SecureWipe, ZeroesBytesAndStringCharacters) {
  std::array<std::uint8_t, 5> bytes = {1, 2, 3, 4, 5};
  secureWipe(bytes);
  EXPECT_EQ(bytes, (std::array<std::uint8_t, 5>{}));

  std::string text = "secret";
  secureWipe(text);
  EXPECT_EQ(text, std::string(6, '\0'));
  std::string empty;
  secureWipe(empty);
  EXPECT_TRUE(empty.empty());
}

}  // namespace
}  // namespace lumaro::remote::base
