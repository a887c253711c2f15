/*
 * Checks constantTimeEqual on a table of pairs, each in both argument orders so every verdict is
 * also shown to be symmetric: empty inputs, a difference at the first byte, the last byte or in
 * one bit, and sizes that differ, including a prefix.
 */
#include "base/constant_time_equal.h"

#include <gtest/gtest.h>

#include <string_view>

namespace lumaro::remote::base {
namespace {

// Views the text's characters as bytes without copying, so the span is valid only while the
// literal behind it lives.
std::span<const std::uint8_t> bytesOf(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

TEST(ConstantTimeEqual, EqualExactlyForTheSameBytes) {
  struct Case {
    const char* name;
    std::string_view a;
    std::string_view b;
    bool equal;
  };
  const Case cases[] = {
      {"both empty", "", "", true},
      {"same bytes", "LMVIDEO1token", "LMVIDEO1token", true},
      {"first byte differs", "XMVIDEO1token", "LMVIDEO1token", false},
      {"last byte differs", "LMVIDEO1tokem", "LMVIDEO1token", false},
      {"one bit differs", std::string_view("\x00\x01", 2), std::string_view("\x00\x03", 2), false},
      {"prefix of the other", "LMVIDEO1", "LMVIDEO1token", false},
      {"empty against bytes", "", "x", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(constantTimeEqual(bytesOf(c.a), bytesOf(c.b)), c.equal);
    EXPECT_EQ(constantTimeEqual(bytesOf(c.b), bytesOf(c.a)), c.equal);
  }
}

}  // namespace
}  // namespace lumaro::remote::base
