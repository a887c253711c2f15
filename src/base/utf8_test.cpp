#include "base/utf8.h"

#include <gtest/gtest.h>

#include <string>

namespace lumaro::remote::base {
namespace {

TEST(Utf8, AcceptsTheBoundariesOfEachSequenceLength) {
  const std::string valid[] = {"",
                               "plain ASCII",
                               std::string("\0", 1),
                               "\x7F",
                               "\xC2\x80",
                               "\xDF\xBF",
                               "\xE0\xA0\x80",
                               "\xED\x9F\xBF",
                               "\xEE\x80\x80",
                               "\xEF\xBF\xBF",
                               "\xF0\x90\x80\x80",
                               "\xF4\x8F\xBF\xBF",
                               "caf\xC3\xA9 \xF0\x9F\x98\x80"};
  for (const auto& text : valid) {
    SCOPED_TRACE(testing::PrintToString(text));
    EXPECT_TRUE(isValidUtf8(text));
  }
}

TEST(Utf8, RefusesEveryMalformedForm) {
  const std::string invalid[] = {
      "\x80",              // continuation without lead
      "\xC3",              // cut short
      "ab\xE2\x82",        // cut short at the end
      "\xF0\x9F\x98",      // four-byte form cut short
      "\xC0\x80",          // overlong NUL
      "\xC1\xBF",          // overlong
      "\xE0\x9F\xBF",      // overlong 3-byte
      "\xF0\x8F\xBF\xBF",  // overlong 4-byte
      "\xED\xA0\x80",      // surrogate D800
      "\xED\xBF\xBF",      // surrogate DFFF
      "\xF4\x90\x80\x80",  // above 10FFFF
      "\xF5\x80\x80\x80",  // lead above F4
      "\xFE",              // never a lead
      "\xFF",              // never a lead
      "\xC3\x28",          // bad continuation
      "ok\xE2\x28\xA1",    // bad middle continuation
  };
  for (const auto& text : invalid) {
    SCOPED_TRACE(testing::PrintToString(text));
    EXPECT_FALSE(isValidUtf8(text));
  }
}

}  // namespace
}  // namespace lumaro::remote::base
