/*
 * Tests parseJson and the JsonValue accessors against tables of documents. Valid ones must give
 * the expected kind and root text, while invalid documents and broken accessor calls must raise
 * WireError with the one text "Invalid JSON value/schema". Helper builders make documents exactly
 * at, and one step past, the reader's byte, depth and value-count limits, so each limit is checked
 * from both sides.
 */
#include "wire/json_reader.h"

#include <gtest/gtest.h>

#include <limits>
#include <string>

#include "wire/wire_error.h"

namespace lumaro::remote::wire {
namespace {

using Kind = JsonValue::Kind;

// Returns the WireError text, or an empty string when the document is accepted, so an accepted
// invalid document fails the comparison; any other exception type escapes and fails the test.
std::string parseError(std::string_view document) {
  try {
    parseJson(document);
  } catch (const WireError& e) {
    return e.what();
  }
  return "";
}

// Count 17 puts the innermost array at depth 16, the deepest allowed below the root, and 18 goes
// one level past it.
std::string nestedArrays(int count) { return std::string(count, '[') + std::string(count, ']'); }

// {"k0000":0,...} padded with spaces to exactly `size` bytes.
std::string paddedObject(std::size_t size) {
  // The unpadded object is 24 bytes (6 + 16 + 2), so callers pass at least 24. Spaces go before
  // the closing brace, where whitespace is allowed, so 262144 hits the byte limit exactly and
  // 262145 is one over.
  std::string doc = "{\"a\":\"" + std::string(16, 'x') + "\"}";
  doc.insert(doc.size() - 1, std::string(size - doc.size(), ' '));
  return doc;
}

// The array is itself a value, so 4095 elements make 4096 values, the limit, and 4096 elements
// make 4097.
std::string manyValues(std::size_t elements) {
  std::string doc = "[";
  for (std::size_t i = 0; i < elements; ++i) {
    doc += i == 0 ? "0" : ",0";
  }
  return doc + "]";
}

TEST(ParseJson, ValidDocuments) {
  struct Case {
    std::string document;
    Kind kind;
    std::string text;  // text of the root value
  };
  const Case cases[] = {
      {"null", Kind::Null, ""},
      {" \t\r\ntrue \n", Kind::Boolean, "true"},
      {"false", Kind::Boolean, "false"},
      {"-0", Kind::Number, "-0"},
      {"0.5e-3", Kind::Number, "0.5e-3"},
      {"12E+2", Kind::Number, "12E+2"},
      {"123456789012345678901234567890", Kind::Number, "123456789012345678901234567890"},
      {"\"\"", Kind::String, ""},
      {R"("a\"b\\c\/d\b\f\n\r\t")", Kind::String, "a\"b\\c/d\b\f\n\r\t"},
      {R"("\u0041\u00e9\u20AC")", Kind::String, "A\xC3\xA9\xE2\x82\xAC"},
      {R"("\ud83d\ude00")", Kind::String, "\xF0\x9F\x98\x80"},
      {R"("\u0000")", Kind::String, std::string(1, '\0')},
      {"\"\xC3\xA9\"", Kind::String, "\xC3\xA9"},
      {"[]", Kind::Array, ""},
      {"{}", Kind::Object, ""},
      {"{\"a\":1,\"b\":2}", Kind::Object, ""},
      {nestedArrays(17), Kind::Array, ""},
      {paddedObject(262144), Kind::Object, ""},
      {manyValues(4095), Kind::Array, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.document.substr(0, 40));
    JsonValue value;
    // ASSERT stops at a document that raises, since the checks below would otherwise read a
    // default value.
    ASSERT_NO_THROW(value = parseJson(c.document));
    EXPECT_EQ(value.kind, c.kind);
    EXPECT_EQ(value.text, c.text);
  }
}

TEST(ParseJson, InvalidDocuments) {
  // Each case breaks one rule: a limit one step past, a number form JSON forbids, a misspelled or
  // trailing literal, a raw control byte or bad escape in a string, a lone or badly paired
  // surrogate, invalid UTF-8 anywhere, a broken structure, or a byte outside the four allowed
  // whitespace bytes.
  const std::string cases[] = {
      "",
      " ",
      "{\"a\":1,\"a\":2}",  // duplicate name
      paddedObject(262145),
      nestedArrays(18),
      manyValues(4096),  // 4097 values with the array itself
      // numbers
      "01",
      "1.",
      ".5",
      "+1",
      "1e",
      "-",
      "--1",
      "1e+",
      "0x10",
      "1.e5",
      "NaN",
      "Infinity",
      // literals
      "tru",
      "nul",
      "True",
      "truex",
      "null null",
      // strings
      "\"abc",
      "\"a\tb\"",
      "\"a\nb\"",
      "\"\\x\"",
      "\"\\u12\"",
      "\"\\u12G4\"",
      "'a'",
      R"("\ude00")",
      R"("\ud83d")",
      R"("\ud83dx")",
      R"("\ud83d\u0041")",
      R"("\ud83d\n")",
      // invalid UTF-8 anywhere, inside or outside strings
      "\"\xC3\"",
      "\"\xC0\xAF\"",
      "\"\xED\xA0\x80\"",
      "\"\xF4\x90\x80\x80\"",
      "\"\xFF\"",
      "[1]\x80",
      // structure
      "[1,]",
      "[,1]",
      "[1 2]",
      "{\"a\"}",
      "{\"a\":}",
      "{a:1}",
      "{\"a\":1,}",
      "{,}",
      "{\"a\" 1}",
      "[",
      "]",
      "{",
      "}",
      "[1]]",
      "{}{}",
      "[1]\f",
      "\xEF\xBB\xBF{}",
      std::string("[1]\0", 4),
  };
  for (const auto& document : cases) {
    SCOPED_TRACE(document.substr(0, 40));
    EXPECT_EQ(parseError(document), "Invalid JSON value/schema");
  }
}

TEST(ParseJson, StructureIsKept) {
  // Members are written b, a, e, but the map orders them by name, so "a" comes first; the number
  // keeps its source text -12.5e1.
  const JsonValue value =
      parseJson(R"({"b":[1,"x",null,{"c":false}],"a":{"n":-12.5e1},"e":"\u00e9"})");
  ASSERT_EQ(value.kind, Kind::Object);
  ASSERT_EQ(value.members.size(), 3u);
  EXPECT_EQ(value.members.begin()->first, "a");  // ordered by name
  const JsonValue& array = value.member("b");
  ASSERT_EQ(array.items.size(), 4u);
  EXPECT_EQ(array.items[0].text, "1");
  EXPECT_EQ(array.items[1].kind, Kind::String);
  EXPECT_EQ(array.items[2].kind, Kind::Null);
  EXPECT_FALSE(array.items[3].member("c").asBool());
  EXPECT_EQ(value.member("a").member("n").text, "-12.5e1");
  // é decodes to two bytes, so a limit of 2 is just enough.
  EXPECT_EQ(value.member("e").asString(2), "\xC3\xA9");
}

TEST(ParseJson, BytePayloadOverload) {
  // Goes through the span overload; asUnsigned(7) accepts 7 because the limit is inclusive.
  const std::vector<std::uint8_t> payload = {'{', '"', 'x', '"', ':', '7', '}'};
  EXPECT_EQ(parseJson(payload).member("x").asUnsigned(7), 7u);
}

// ---- accessors ----

template <typename Fn>
bool raisesSchemaError(Fn&& fn) {
  // True only for a WireError with the schema text; no throw gives false, and other exception
  // types propagate.
  try {
    fn();
  } catch (const WireError& e) {
    return std::string(e.what()) == "Invalid JSON value/schema";
  }
  return false;
}

TEST(JsonAccessors, Unsigned) {
  struct Case {
    const char* document;
    std::uint64_t max;
    bool ok;
    std::uint64_t value;
  };
  // Only plain digits pass: "-0", "1.0" and "1e2" are refused even where the value would fit, and
  // 18446744073709551616 is one past the 64-bit maximum.
  const Case cases[] = {
      {"65535", 65535, true, 65535},
      {"0", 0, true, 0},
      {"18446744073709551615", std::numeric_limits<std::uint64_t>::max(), true,
       std::numeric_limits<std::uint64_t>::max()},
      {"65536", 65535, false, 0},
      {"1.0", 65535, false, 0},
      {"1e2", 65535, false, 0},
      {"-1", 65535, false, 0},
      {"-0", 65535, false, 0},
      {"18446744073709551616", std::numeric_limits<std::uint64_t>::max(), false, 0},
      {"\"1\"", 65535, false, 0},
      {"true", 65535, false, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.document);
    const JsonValue value = parseJson(c.document);
    if (c.ok) {
      EXPECT_EQ(value.asUnsigned(c.max), c.value);
    } else {
      EXPECT_TRUE(raisesSchemaError([&] { value.asUnsigned(c.max); }));
    }
  }
}

TEST(JsonAccessors, Signed) {
  constexpr auto kMin = std::numeric_limits<std::int64_t>::min();
  constexpr auto kMax = std::numeric_limits<std::int64_t>::max();
  struct Case {
    const char* document;
    std::int64_t min;
    std::int64_t max;
    bool ok;
    std::int64_t value;
  };
  // "-0" gives 0, and -9223372036854775808 is accepted though its magnitude exceeds the positive
  // maximum; "1E1" is refused even though 10 is in range, because an exponent is not plain digits.
  const Case cases[] = {
      {"-5", -10, 10, true, -5},
      {"-0", -10, 10, true, 0},
      {"10", -10, 10, true, 10},
      {"-9223372036854775808", kMin, kMax, true, kMin},
      {"9223372036854775807", kMin, kMax, true, kMax},
      {"-9223372036854775809", kMin, kMax, false, 0},
      {"9223372036854775808", kMin, kMax, false, 0},
      {"11", -10, 10, false, 0},
      {"-11", -10, 10, false, 0},
      {"-1.5", -10, 10, false, 0},
      {"1E1", -10, 10, false, 0},
      {"null", -10, 10, false, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.document);
    const JsonValue value = parseJson(c.document);
    if (c.ok) {
      EXPECT_EQ(value.asSigned(c.min, c.max), c.value);
    } else {
      EXPECT_TRUE(raisesSchemaError([&] { value.asSigned(c.min, c.max); }));
    }
  }
}

TEST(JsonAccessors, Double) {
  struct Case {
    const char* document;
    bool ok;
    double value;
  };
  // 1e400 is a valid JSON number but no finite double, so asDouble raises; an integer such as 7
  // converts.
  const Case cases[] = {
      {"1.5", true, 1.5},  {"-0.5e-3", true, -0.0005}, {"12E+2", true, 1200}, {"7", true, 7},
      {"1e400", false, 0}, {"-1e400", false, 0},       {"\"1\"", false, 0},   {"false", false, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.document);
    const JsonValue value = parseJson(c.document);
    if (c.ok) {
      EXPECT_DOUBLE_EQ(value.asDouble(), c.value);
    } else {
      EXPECT_TRUE(raisesSchemaError([&] { value.asDouble(); }));
    }
  }
}

TEST(JsonAccessors, KindAndMemberRules) {
  const JsonValue object = parseJson(R"({"s":"abcd","t":true,"f":false,"n":null,"a":[]})");
  EXPECT_EQ(object.member("s").asString(4), "abcd");
  EXPECT_TRUE(object.member("t").asBool());
  EXPECT_FALSE(object.member("f").asBool());
  EXPECT_EQ(object.optionalMember("missing"), nullptr);
  ASSERT_NE(object.optionalMember("n"), nullptr);
  EXPECT_EQ(object.optionalMember("n")->kind, Kind::Null);

  // Each lambda breaks one rule: a missing member, a string one byte over its limit, or a kind
  // mismatch. That includes a boolean whose text "true" would fit, and member lookups on an array
  // or string, which raise instead of returning nullptr.
  const std::function<void()> failures[] = {
      [&] { object.member("missing"); },
      [&] { object.member("s").asString(3); },
      [&] { object.member("t").asString(10); },
      [&] { object.member("s").asBool(); },
      [&] { object.member("n").asBool(); },
      [&] { object.member("a").member("x"); },
      [&] { object.member("a").optionalMember("x"); },
      [&] { object.member("s").member("x"); },
      [&] { object.member("s").asUnsigned(10); },
  };
  for (std::size_t i = 0; i < std::size(failures); ++i) {
    SCOPED_TRACE(i);
    EXPECT_TRUE(raisesSchemaError(failures[i]));
  }
}

}  // namespace
}  // namespace lumaro::remote::wire
