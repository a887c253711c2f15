/*
 * Tests that inputEventJson writes each event type with its members in a fixed order and number
 * form, and that parseInputEvent reads that text back into an equal NativeInput. It also checks
 * that the reader refuses malformed or out-of-range payloads with the exact error texts. Every
 * parse goes through a byte span over the string, the same entry point a received payload takes.
 */
#include "input/input_event_json.h"

#include <gtest/gtest.h>

#include <limits>
#include <string>

#include "wire/json_reader.h"

namespace lumaro::remote {
namespace {

// Views the string's characters as bytes without copying, so each test runs the JSON parse as well
// as readInputEvent.
NativeInput parse(const std::string& text) {
  return parseInputEvent(
      std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}

// Gives the what() text of any std::exception the parse raises, or an empty string when it
// succeeds, so a case that wrongly parses fails as a readable text mismatch.
std::string errorOf(const std::string& text) {
  try {
    parse(text);
  } catch (const std::exception& error) {
    return error.what();
  }
  return "";
}

// Only the type is set; every other member keeps its default, and the round trip below must give
// those defaults back.
NativeInput event(std::int32_t type) {
  NativeInput input;
  input.type = type;
  return input;
}

TEST(InputEventJson, WritesEachTypeInTheDesignedFormAndReadsItBack) {
  struct Case {
    const char* name;
    NativeInput input;
    std::string json;
  };
  NativeInput move = event(kInputMove);
  // The largest 64-bit value must come out as an exact integer, as the expected text shows.
  move.epoch = 18446744073709551615u;
  // 0.1 has no exact double, so "%.17g" writes 0.10000000000000001, which reads back as the same
  // double; 1.0 is written as 1.
  move.x = 0.1;
  move.y = 1.0;
  NativeInput button = event(kInputButton);
  button.epoch = 5;
  button.x = 0.5;
  button.y = 0.0;
  button.button = kButtonMiddle;
  button.clickCount = 2;
  button.down = true;
  NativeInput key = event(kInputKey);
  key.epoch = 7;
  key.keyCode = 0x6F;
  key.flags = kModifierShift | kModifierCapsLock;
  NativeInput scroll = event(kInputScroll);
  scroll.epoch = 9;
  // Written as -2147483647 - 1 so the literal stays an int32 minimum; it must be written as
  // -2147483648.
  scroll.scrollX = -2147483647 - 1;
  scroll.scrollY = 40;
  const Case cases[] = {
      {"move", move,
       R"({"epoch":18446744073709551615,"type":"move","x":0.10000000000000001,"y":1})"},
      {"button", button,
       R"({"epoch":5,"type":"button","x":0.5,"y":0,"button":2,"clickCount":2,"down":true})"},
      {"key", key, R"({"epoch":7,"type":"key","keyCode":111,"flags":196608,"down":false})"},
      {"scroll", scroll, R"({"epoch":9,"type":"scroll","x":-2147483648,"y":40})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(inputEventJson(c.input), c.json);
    // Members a type does not carry (a key's x and y, a move's button) must read back as their
    // defaults for this equality to hold.
    EXPECT_EQ(parse(c.json), c.input);
  }
}

TEST(InputEventJson, WriterRefusesWhatTheHostCouldNotRead) {
  NativeInput bad = event(kInputMove);
  // NaN is refused by the writer; the window only clamps finite positions into [0, 1].
  bad.x = std::numeric_limits<double>::quiet_NaN();
  EXPECT_THROW(inputEventJson(bad), std::invalid_argument);
  EXPECT_THROW(inputEventJson(event(4)), std::invalid_argument);
}

TEST(InputEventJson, ReaderRefusesHostileEventsWithTheDesignedTexts) {
  // One text covers every wrong kind, missing member and per-member range failure.
  const std::string schema = "Invalid JSON value/schema";
  struct Case {
    const char* name;
    std::string json;
    std::string error;
  };
  // Which text applies depends on the check that fails. clickCount 0 passes the schema range but
  // is refused on its own, while 256 is over 255 and fails the schema. 1.0000001 is finite but
  // outside [0, 1], while 1e400 is not a finite number and fails the schema. "movemovemovemovem"
  // is 17 bytes, one over the type limit, so it fails before the type name is matched.
  const Case cases[] = {
      {"button above 2",
       R"({"epoch":5,"type":"button","x":0.5,"y":0.5,"button":3,"clickCount":1,"down":true})",
       schema},
      {"click count zero",
       R"({"epoch":5,"type":"button","x":0.5,"y":0.5,"button":1,"clickCount":0,"down":true})",
       "HID click count is zero"},
      {"click count above 255",
       R"({"epoch":5,"type":"button","x":0.5,"y":0.5,"button":1,"clickCount":256,"down":true})",
       schema},
      {"x above 1", R"({"epoch":1,"type":"move","x":1.0000001,"y":0})",
       "HID coordinate outside display"},
      {"y below 0", R"({"epoch":1,"type":"move","x":0,"y":-1e-300})",
       "HID coordinate outside display"},
      {"x not finite", R"({"epoch":1,"type":"move","x":1e400,"y":0})", schema},
      {"x as a string", R"({"epoch":1,"type":"move","x":"0","y":0})", schema},
      {"missing y", R"({"epoch":1,"type":"move","x":0})", schema},
      {"epoch above 64 bits", R"({"epoch":18446744073709551616,"type":"move","x":0,"y":0})",
       schema},
      {"negative epoch", R"({"epoch":-1,"type":"move","x":0,"y":0})", schema},
      {"fractional epoch", R"({"epoch":1.5,"type":"move","x":0,"y":0})", schema},
      {"key code above 16 bits",
       R"({"epoch":1,"type":"key","keyCode":65536,"flags":0,"down":true})", schema},
      {"key down as a number", R"({"epoch":1,"type":"key","keyCode":0,"flags":0,"down":1})",
       schema},
      {"scroll above 32 bits", R"({"epoch":1,"type":"scroll","x":2147483648,"y":0})", schema},
      {"scroll as a fraction", R"({"epoch":1,"type":"scroll","x":0,"y":0.5})", schema},
      {"unknown type", R"({"epoch":1,"type":"drag","x":0,"y":0})", "Unknown HID event type"},
      {"type too long", R"({"epoch":1,"type":"movemovemovemovem","x":0,"y":0})", schema},
      {"not an object", R"([1,2])", schema},
      {"not JSON", R"({"epoch":1,)", schema},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Exact text comparison, so an unexpected success shows up as an empty string.
    EXPECT_EQ(errorOf(c.json), c.error);
  }
}

TEST(InputEventJson, ReaderReadsOnlyTheMembersOfItsType) {
  // button 99, a string down and clickCount 0 would each fail if they were read for a move;
  // success shows they are skipped and the defaults of 1 and false are set.
  const NativeInput move =
      parse(R"({"epoch":3,"type":"move","x":0,"y":1,"button":99,"down":"yes","clickCount":0})");
  EXPECT_EQ(move.type, kInputMove);
  EXPECT_EQ(move.clickCount, 1);
  EXPECT_FALSE(move.down);
  const NativeInput key =
      parse(R"({"epoch":3,"type":"key","keyCode":0,"flags":0,"down":true,"x":9})");
  EXPECT_EQ(key.type, kInputKey);
  EXPECT_TRUE(key.down);
}

}  // namespace
}  // namespace lumaro::remote
