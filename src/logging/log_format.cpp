/*
 * Formats log records: a fixed table maps a category bit to its text, a switch maps a level bit,
 * sanitize cuts and cleans a message, and makeRecord joins a strftime stamp, both texts and the
 * message into one line, plus the day that picks the file.
 */
#include "logging/log_format.h"

#include <array>
#include <utility>

namespace lumaro::remote {

namespace {

// Each value is one bit and lookup compares for equality, so a combination such as 3 matches no
// entry.
constexpr std::array<std::pair<std::uint32_t, std::string_view>, 11> categories{{
    {1, "Network"},
    {2, "Hid"},
    {4, "ImageStream"},
    {8, "Clipboard"},
    {16, "FileTransfer"},
    {32, "Update"},
    {64, "Logging"},
    {128, "UI"},
    {256, "Session"},
    {512, "Settings"},
    {1024, "Audio"},
}};

constexpr std::string_view truncationMarker = " [truncated]";

// UTF-8 continuation bytes have the bit pattern 10xxxxxx.
bool isContinuationByte(char byte) { return (static_cast<unsigned char>(byte) & 0xC0) == 0x80; }

}  // namespace

std::optional<std::string_view> LogFormat::categoryText(LogCategory category) {
  const auto value = static_cast<std::uint32_t>(category);
  for (const auto& [bit, text] : categories) {
    if (bit == value) {
      return text;
    }
  }
  return std::nullopt;
}

std::optional<std::string_view> LogFormat::levelText(LogLevel level) {
  switch (static_cast<std::uint32_t>(level) & 0xFF) {
    case 1:
      return "info";
    case 2:
      return "warning";
    case 4:
      return "error";
    default:
      return std::nullopt;
  }
}

void LogFormat::sanitize(std::string& message) {
  // Cutting first keeps a flood of huge messages cheap; replacing NUL/LF/CR never
  // changes which bytes are UTF-8 continuation bytes, so the order does not matter.
  if (message.size() > maxMessageBytes) {
    std::size_t keep = maxMessageBytes;
    // message[keep] is the first byte dropped; backing up while it is a continuation byte moves
    // the cut to a character start. Example: 8190 'x' then a three-byte character at 8190 to 8192:
    // bytes 8192 and 8191 are continuations, 8190 is the lead, so keep becomes 8190.
    while (keep > 0 && isContinuationByte(message[keep])) {
      --keep;
    }
    message.resize(keep);
    message.append(truncationMarker);
  }
  for (char& byte : message) {
    if (byte == '\0' || byte == '\n' || byte == '\r') {
      byte = ' ';
    }
  }
}

LogRecord LogFormat::makeRecord(const std::tm& localTime, std::string_view category,
                                std::string_view level, std::string_view message) {
  std::array<char, 32> day{};
  std::array<char, 32> stamp{};
  const std::size_t dayLength = std::strftime(day.data(), day.size(), "%Y-%m-%d", &localTime);
  const std::size_t stampLength =
      std::strftime(stamp.data(), stamp.size(), "%m %d %H %M %S", &localTime);

  LogRecord record;
  record.day.assign(day.data(), dayLength);
  // The 8 covers " [" (2), "] [" (3), "] " (2) and the final line feed (1).
  record.line.reserve(stampLength + category.size() + level.size() + message.size() + 8);
  record.line.append(stamp.data(), stampLength);
  record.line.append(" [");
  record.line.append(category);
  record.line.append("] [");
  record.line.append(level);
  record.line.append("] ");
  record.line.append(message);
  record.line.push_back('\n');
  return record;
}

}  // namespace lumaro::remote
