/*
 * Table-driven tests for LogFormat: category lookup accepts only the eleven single bits, level
 * lookup reads only the low eight bits, sanitize replaces NUL, LF and CR and cuts long messages on
 * a character boundary, and makeRecord formats a fixed calendar time.
 */
#include "logging/log_format.h"

#include <gtest/gtest.h>

#include <string>

namespace lumaro::remote {
namespace {

TEST(LogFormatTest, AcceptsExactlyOneKnownCategoryBit) {
  struct Case {
    std::uint32_t value;
    const char* text;  // nullptr: not a category
  };
  // Zero, a combination (3), the bit after Audio (2048), the top bit and Audio plus Network (1025)
  // must all give no text.
  const Case cases[] = {
      {1, "Network"},       {2, "Hid"},        {4, "ImageStream"},     {8, "Clipboard"},
      {16, "FileTransfer"}, {32, "Update"},    {64, "Logging"},        {128, "UI"},
      {256, "Session"},     {512, "Settings"}, {1024, "Audio"},        {0, nullptr},
      {3, nullptr},         {2048, nullptr},   {0x80000000u, nullptr}, {1025, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    const auto text = LogFormat::categoryText(static_cast<LogCategory>(c.value));
    if (c.text == nullptr) {
      EXPECT_FALSE(text.has_value());
    } else {
      ASSERT_TRUE(text.has_value());
      EXPECT_EQ(*text, c.text);
    }
  }
}

TEST(LogFormatTest, LevelLooksOnlyAtTheLowEightBits) {
  struct Case {
    std::uint32_t value;
    const char* text;
  };
  // 0x101 and 0xFF04 pass because only their low byte, 0x01 or 0x04, is read; 0x100 has a zero low
  // byte and 6 combines two level bits.
  const Case cases[] = {
      {1, "info"},  {2, "warning"}, {4, "error"}, {0x101, "info"},  {0xFF04, "error"},
      {0, nullptr}, {3, nullptr},   {8, nullptr}, {0x100, nullptr}, {6, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    const auto text = LogFormat::levelText(static_cast<LogLevel>(c.value));
    if (c.text == nullptr) {
      EXPECT_FALSE(text.has_value());
    } else {
      ASSERT_TRUE(text.has_value());
      EXPECT_EQ(*text, c.text);
    }
  }
}

TEST(LogFormatTest, SanitizesAndCutsOnACharacterBoundary) {
  const std::string euro = "\xE2\x82\xAC";       // three bytes
  const std::string emoji = "\xF0\x9F\x98\x80";  // four bytes
  struct Case {
    const char* name;
    std::string input;
    std::string expected;
  };
  // A three-byte character at 8190 occupies 8190 to 8192, so the cut at 8192 would split it and
  // backs up to 8190; at 8189 it ends at 8191 and stays whole. For 9000 continuation bytes the cut
  // walks back to zero and only the marker is left.
  const Case cases[] = {
      {"crlf becomes two spaces, tab stays", "a\r\nb\tc", "a  b\tc"},
      {"nul becomes a space", std::string("a\0b", 3), "a b"},
      {"other control bytes stay", "\x01\x1b[0m", "\x01\x1b[0m"},
      {"exactly 8192 bytes is kept", std::string(8192, 'x'), std::string(8192, 'x')},
      {"8193 bytes is cut", std::string(8193, 'x'), std::string(8192, 'x') + " [truncated]"},
      {"three-byte character at 8190 is not split", std::string(8190, 'x') + euro + "tail",
       std::string(8190, 'x') + " [truncated]"},
      {"character ending at 8192 is kept", std::string(8189, 'x') + euro + "tail",
       std::string(8189, 'x') + euro + " [truncated]"},
      {"four-byte character straddling the cut", std::string(8191, 'x') + emoji,
       std::string(8191, 'x') + " [truncated]"},
      {"only continuation bytes cut to nothing", std::string(9000, '\x80'), " [truncated]"},
      {"line feeds beyond the cut do not matter", std::string(8192, 'y') + "\n\n",
       std::string(8192, 'y') + " [truncated]"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string message = c.input;
    LogFormat::sanitize(message);
    EXPECT_EQ(message, c.expected);
  }
}

TEST(LogFormatTest, BuildsTheLineAndTheDay) {
  std::tm time{};
  // tm_year counts from 1900 and tm_mon from zero, so tm_mon 2 prints as "03".
  time.tm_year = 2025 - 1900;
  time.tm_mon = 2;
  time.tm_mday = 7;
  time.tm_hour = 14;
  time.tm_min = 5;
  time.tm_sec = 9;
  const LogRecord record = LogFormat::makeRecord(time, "Session", "warning", "peer closed");
  EXPECT_EQ(record.day, "2025-03-07");
  EXPECT_EQ(record.line, "03 07 14 05 09 [Session] [warning] peer closed\n");
}

}  // namespace
}  // namespace lumaro::remote
