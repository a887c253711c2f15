/*
 * Filters text for terminal output one position at a time. ASCII is kept unless it is a control
 * character or DEL. Each non-ASCII position is decoded as strict UTF-8 by decode(). A valid
 * sequence is copied unless unsafe() flags its code point; a byte that starts no valid sequence
 * becomes one '?', and decoding resumes at the next byte.
 */
#include "app/printable.h"

#include <cstdint>

namespace lumaro::remote::app {
namespace {

// The length of the valid UTF-8 sequence at text[at] and its code point; 0 when the
// bytes there are not one (overlong, surrogate, above U+10FFFF, cut short).
std::size_t decode(std::string_view text, std::size_t at, char32_t& point) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[at + i]); };
  const unsigned char lead = byte(0);
  std::size_t length = 0;
  char32_t minimum = 0;
  // 0xC0 and 0xC1 could only start overlong two-byte forms, and leads above 0xF4 could only exceed
  // U+10FFFF, so all of them are refused here.
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2, minimum = 0x80, point = lead & 0x1F;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3, minimum = 0x800, point = lead & 0x0F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4, minimum = 0x10000, point = lead & 0x07;
  } else {
    return 0;
  }
  if (at + length > text.size()) return 0;
  for (std::size_t i = 1; i < length; ++i) {
    if ((byte(i) & 0xC0) != 0x80) return 0;
    point = (point << 6) | (byte(i) & 0x3F);
  }
  // For example, E0 80 80 decodes to 0, which is below the 3-byte minimum 0x800, so the overlong
  // form is rejected.
  if (point < minimum || point > 0x10FFFF || (point >= 0xD800 && point <= 0xDFFF)) return 0;
  return length;
}

bool unsafe(char32_t point) {
  return (point >= 0x80 && point <= 0x9F) || point == 0x061C || point == 0x200E ||
         point == 0x200F || (point >= 0x202A && point <= 0x202E) ||
         (point >= 0x2066 && point <= 0x2069);
}

}  // namespace

std::string printable(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t at = 0; at < text.size();) {
    const auto byte = static_cast<unsigned char>(text[at]);
    if (byte < 0x80) {
      out += byte < 0x20 || byte == 0x7f ? '?' : static_cast<char>(byte);
      ++at;
      continue;
    }
    char32_t point = 0;
    const std::size_t length = decode(text, at, point);
    if (length == 0) {
      out += '?';
      ++at;
      continue;
    }
    if (unsafe(point)) {
      out += '?';
    } else {
      out.append(text.substr(at, length));
    }
    at += length;
  }
  return out;
}

}  // namespace lumaro::remote::app
