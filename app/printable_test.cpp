/*
 * Table test for printable(): each case pairs input bytes with the exact expected output, and
 * SCOPED_TRACE names the case that fails. The cases cover text that is kept, C0, C1 and
 * bidirectional characters that are replaced, and malformed UTF-8, where each rejected byte
 * becomes its own '?'.
 */
#include "app/printable.h"

#include <gtest/gtest.h>

#include <string>

namespace lumaro::remote::app {
namespace {

TEST(Printable, OnlyTextThatCannotSteerTheTerminalGoesThrough) {
  struct Case {
    const char* name;
    std::string in;
    // Expects one '?' per replaced character, but one per byte for invalid input, which is why the
    // surrogate case yields three.
    std::string out;
  } const cases[] = {
      {"plain and accented text", "Desk \xC3\xA9t\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80",
       "Desk \xC3\xA9t\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80"},
      {"C0 controls and DEL", "a\x1b[2Jb\x07\x7f", "a?[2Jb??"},
      {"C1 CSI as UTF-8 (U+009B)",
       "a\xC2\x9B"
       "31mred",
       "a?31mred"},
      {"C1 NEL and APC", "\xC2\x85\xC2\x9F", "??"},
      {"right-to-left override", "evil\xE2\x80\xAEgnp.exe", "evil?gnp.exe"},
      {"isolates and marks", "\xE2\x81\xA6x\xE2\x81\xA9\xE2\x80\x8E\xE2\x80\x8F\xD8\x9C", "?x????"},
      {"embeddings and pop", "\xE2\x80\xAA\xE2\x80\xAB\xE2\x80\xAC\xE2\x80\xAD", "????"},
      {"a lone 8-bit CSI byte",
       "a\x9b"
       "31m",
       "a?31m"},
      {"an overlong ESC", "\xC0\x9B", "??"},
      {"a cut-short sequence", "ab\xE2\x80", "ab??"},
      {"a surrogate", "\xED\xA0\x80", "???"},
      {"neighbours that stay", "\xC2\xA0\xE2\x80\x8D\xE2\x81\xA0",
       "\xC2\xA0\xE2\x80\x8D\xE2\x81\xA0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(printable(c.in), c.out);
  }
}

}  // namespace
}  // namespace lumaro::remote::app
