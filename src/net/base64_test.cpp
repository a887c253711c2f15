#include "net/base64.h"

#include <gtest/gtest.h>

#include <random>

namespace lumaro::remote {
namespace {

std::vector<std::uint8_t> bytesOf(std::string_view s) { return {s.begin(), s.end()}; }

TEST(Base64, EncodesRfc4648Vectors) {
  const struct {
    std::string_view plain;
    std::string_view encoded;
  } cases[] = {{"", ""},
               {"f", "Zg=="},
               {"fo", "Zm8="},
               {"foo", "Zm9v"},
               {"foob", "Zm9vYg=="},
               {"fooba", "Zm9vYmE="},
               {"foobar", "Zm9vYmFy"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.plain);
    EXPECT_EQ(base64Encode(bytesOf(c.plain)), c.encoded);
    const auto decoded = base64DecodeStrict(c.encoded);
    ASSERT_TRUE(decoded.has_value());
    EXPECT_EQ(*decoded, bytesOf(c.plain));
  }
}

TEST(Base64, RoundTripsRandomTokensOfEveryLength) {
  std::mt19937 rng(7);
  for (std::size_t n = 0; n < 70; ++n) {
    std::vector<std::uint8_t> bytes(n);
    for (auto& b : bytes) b = static_cast<std::uint8_t>(rng());
    const std::string text = base64Encode(bytes);
    EXPECT_EQ(text.size(), (n + 2) / 3 * 4);
    EXPECT_EQ(base64DecodeStrict(text), bytes) << text;
  }
}

TEST(Base64, StrictDecoderRefusesAnythingButTheExactPaddedForm) {
  const std::string_view refused[] = {
      "Zg",        // missing padding
      "Zg=",       // short padding
      "Zm9v\n",    // line break
      " Zm9v",     // leading space
      "Zm 9v",     // inner space
      "Zm9v====",  // padding-only group
      "Z===",      // three pad characters
      "Zh==",      // non-zero bits under the padding
      "Zm9=",      // non-zero bits under the padding
      "Zg==Zm9v",  // padding before the end
      "Zm9-",      // URL-safe alphabet
      "Zm9_",      // URL-safe alphabet
      "Zm\x80v",   // byte outside ASCII
  };
  for (const auto text : refused) {
    SCOPED_TRACE(testing::PrintToString(std::string(text)));
    EXPECT_FALSE(base64DecodeStrict(text).has_value());
  }
}

}  // namespace
}  // namespace lumaro::remote
