#include "wire/json_writer.h"

#include <gtest/gtest.h>

#include <string>

#include "wire/json_reader.h"
#include "wire/wire_error.h"

namespace lumaro::remote::wire {
namespace {

TEST(JsonString, Escaping) {
  struct Case {
    std::string text;
    std::string expected;
  };
  const Case cases[] = {
      {"", "\"\""},
      {"plain text", "\"plain text\""},
      {"say \"hi\"", "\"say \\\"hi\\\"\""},
      {"C:\\Users", "\"C:\\\\Users\""},
      {"line\nfeed", "\"line\\u000afeed\""},
      {"tab\there", "\"tab\\u0009here\""},
      {std::string("nul\0byte", 8), "\"nul\\u0000byte\""},
      {"\x1f\x7f", "\"\\u001f\x7f\""},
      {"/slash", "\"/slash\""},
      {"caf\xC3\xA9", "\"caf\xC3\xA9\""},
      {"\xF0\x9F\x98\x80", "\"\xF0\x9F\x98\x80\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(jsonString(c.text), c.expected);
    // Whatever the writer produces, the reader gives back the same text.
    EXPECT_EQ(parseJson(c.expected).asString(c.text.size()), c.text);
  }
}

TEST(JsonString, RefusesInvalidUtf8AndLeavesTheOutputAlone) {
  const std::string cases[] = {
      "\x80",              // continuation without lead
      "\xC3",              // cut short
      "ab\xE2\x82",        // cut short at the end
      "\xC0\x80",          // overlong NUL
      "\xC1\xBF",          // overlong
      "\xE0\x9F\xBF",      // overlong 3-byte
      "\xF0\x8F\xBF\xBF",  // overlong 4-byte
      "\xED\xA0\x80",      // surrogate D800
      "\xED\xBF\xBF",      // surrogate DFFF
      "\xF4\x90\x80\x80",  // above 10FFFF
      "\xF5\x80\x80\x80",  // lead above F4
      "\xFE",              //
      "\xC3\x28",          // bad continuation
  };
  for (const auto& text : cases) {
    SCOPED_TRACE(testing::PrintToString(text));
    std::string out = "prefix";
    try {
      appendJsonString(out, text);
      ADD_FAILURE() << "accepted";
    } catch (const WireError& e) {
      EXPECT_STREQ(e.what(), "Invalid JSON value/schema");
    }
    EXPECT_EQ(out, "prefix");
  }
}

}  // namespace
}  // namespace lumaro::remote::wire
