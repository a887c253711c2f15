#pragma once

#include <cstdint>
#include <ctime>
#include <optional>
#include <string>
#include <string_view>

#include "logging/log_types.h"

namespace lumaro::remote {

// Turns one accepted call of BufferedLogger::log into its queued record. Kept apart
// from the logger so the byte rules (sanitising, the UTF-8-safe cut) are testable
// with a fixed clock.
class LogFormat {
 public:
  static constexpr std::size_t maxMessageBytes = 8192;

  // The line's text for a category, or nothing when the value is not exactly one of
  // the eleven category bits.
  static std::optional<std::string_view> categoryText(LogCategory category);
  // The level's text, looking only at the low 8 bits; nothing when they are not
  // exactly one of the three level bits.
  static std::optional<std::string_view> levelText(LogLevel level);

  // Replaces NUL, LF and CR by spaces and cuts a message longer than
  // maxMessageBytes on a UTF-8 character boundary, appending " [truncated]".
  static void sanitize(std::string& message);

  // Builds the record at `localTime`: day "%Y-%m-%d" and the line
  // "%m %d %H %M %S [Category] [level] message\n". The message must be sanitised.
  static LogRecord makeRecord(const std::tm& localTime, std::string_view category,
                              std::string_view level, std::string_view message);
};

}  // namespace lumaro::remote
