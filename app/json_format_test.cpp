/*
 * Checks that indentJson indents by two, keeping member order and scalar text, and that documents
 * the strict reader refuses raise its error.
 */
#include "app/json_format.h"

#include <gtest/gtest.h>

#include "testing/error_of.h"

namespace lumaro::remote::app {
namespace {

TEST(JsonFormat, IndentsByTwoKeepingOrderAndTheTextOfStringsAndNumbers) {
  const std::string compact =
      R"({"status":"a, b: {c} [d] \"e\\","n":50.000000,"pairing":null,"o":{},"devices":[{"id":"x%2","k":[1,true]},[]]})";
  EXPECT_EQ(indentJson(compact), R"({
  "status": "a, b: {c} [d] \"e\\",
  "n": 50.000000,
  "pairing": null,
  "o": {},
  "devices": [
    {
      "id": "x%2",
      "k": [
        1,
        true
      ]
    },
    []
  ]
})");
  // Whitespace outside strings is dropped, and an empty array stays on its member's line.
  EXPECT_EQ(indentJson(" { \"a\" : [ ] } "), "{\n  \"a\": []\n}");
  EXPECT_EQ(indentJson(" \"\\u00e9\" "), "\"\\u00e9\"");
}

TEST(JsonFormat, RefusesWhatTheReaderRefuses) {
  // A duplicate member, a trailing comma, two documents, empty input and an unknown escape.
  for (const char* bad : {R"({"a":1,"a":2})", R"({"a":1,})", "[1] [2]", "", R"(["\x"])"}) {
    SCOPED_TRACE(bad);
    EXPECT_EQ(testing::errorOf([&] { indentJson(bad); }), "Invalid JSON value/schema");
  }
}

}  // namespace
}  // namespace lumaro::remote::app
