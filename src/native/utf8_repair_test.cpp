/*
 * Tests replaceInvalidUtf8 two ways: against a table of named inputs with exact expected outputs,
 * and on every two-byte prefix. Each output is also checked with base::isValidUtf8.
 */
#include "native/utf8_repair.h"

#include <gtest/gtest.h>

#include <string>

#include "base/utf8.h"

namespace lumaro::remote {
namespace {

// REPL is U+FFFD encoded as UTF-8; adjacent string literals join into one string.
#define REPL "\xef\xbf\xbd"

TEST(Utf8Repair, EachIllFormedPartBecomesOneReplacementCharacter) {
  struct Case {
    const char* name;
    std::string text;
    std::string expected;
  };
  // For example, "\xe0\x80\xaf" gives three replacements: after E0 only A0 to BF may follow, so E0
  // stands alone, and 80 and AF are stray continuation bytes.
  const Case cases[] = {
      {"valid text unchanged", "/home/caf\xc3\xa9/\xf0\x9f\x98\x80",
       "/home/caf\xc3\xa9/\xf0\x9f\x98\x80"},
      {"empty", "", ""},
      {"stray FF", "/data/\xff/Logs", "/data/" REPL "/Logs"},
      {"two stray bytes", "\x80\xbf", REPL REPL},
      {"lead without continuation", "a\xc3z", "a" REPL "z"},
      {"three-byte sequence cut after two", "\xe2\x82z", REPL "z"},
      {"cut short at the end", "ab\xf0\x9f\x98", "ab" REPL},
      {"overlong two-byte", "\xc0\xaf", REPL REPL},
      {"overlong three-byte", "\xe0\x80\xaf", REPL REPL REPL},
      {"surrogate", "\xed\xa0\x80", REPL REPL REPL},
      {"above U+10FFFF", "\xf4\x90\x80\x80", REPL REPL REPL REPL},
      {"lead F5", "\xf5\x80", REPL REPL},
      {"NUL kept", std::string("a\0b", 3), std::string("a\0b", 3)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string repaired = replaceInvalidUtf8(c.text);
    EXPECT_EQ(repaired, c.expected);
    EXPECT_TRUE(base::isValidUtf8(repaired));
  }
}

// Every two-byte input, through the same validator the JSON writer uses.
TEST(Utf8Repair, AnyBytesComeOutValid) {
  for (int a = 0; a < 256; ++a) {
    for (int b = 0; b < 256; ++b) {
      // The trailing continuation byte means each pair is also tried as the start of a possible
      // three-byte sequence.
      const std::string text{static_cast<char>(a), static_cast<char>(b), '\xbf'};
      ASSERT_TRUE(base::isValidUtf8(replaceInvalidUtf8(text))) << a << " " << b;
    }
  }
}

}  // namespace
}  // namespace lumaro::remote
