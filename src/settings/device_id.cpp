/*
 * Checks and produces device identifiers as lower-case UUID text. generateDeviceId fills 16 bytes
 * from the secure random source and hands them to formatVersion4DeviceId, whose output always
 * passes isValidDeviceId because the forced version nibble keeps it from being all zero.
 */
#include "settings/device_id.h"

#include <cstddef>
#include <span>

#include "base/secure_random.h"
#include "settings/settings_error.h"

namespace lumaro::remote {

namespace {

constexpr std::size_t idLength = 36;

// Byte i's two digits start at 2*i plus the dashes before it, so the dashes before bytes 4, 6, 8
// and 10 fall at 8, 13, 18 and 23.
bool isDashPosition(std::size_t index) {
  return index == 8 || index == 13 || index == 18 || index == 23;
}

}  // namespace

bool isValidDeviceId(std::string_view text) {
  if (text.size() != idLength) {
    return false;
  }
  bool anyNonZero = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (isDashPosition(i)) {
      if (c != '-') {
        return false;
      }
      continue;
    }
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) {
      return false;
    }
    anyNonZero = anyNonZero || c != '0';
  }
  return anyNonZero;
}

std::string formatVersion4DeviceId(std::array<std::uint8_t, 16> bytes) {
  // bytes is a copy, so forcing these bits leaves the caller's array unchanged.
  bytes[6] = static_cast<std::uint8_t>((bytes[6] & 0x0F) | 0x40);  // version 4
  bytes[8] = static_cast<std::uint8_t>((bytes[8] & 0x3F) | 0x80);  // RFC 4122 variant
  constexpr char digits[] = "0123456789abcdef";
  std::string text;
  text.reserve(idLength);
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) {
      text.push_back('-');
    }
    text.push_back(digits[bytes[i] >> 4]);
    text.push_back(digits[bytes[i] & 0x0F]);
  }
  return text;
}

std::string generateDeviceId() {
  std::array<std::uint8_t, 16> bytes{};
  if (!base::fillSecureRandom(bytes)) {
    throw SettingsError("Identity generation failed");
  }
  return formatVersion4DeviceId(bytes);
}

}  // namespace lumaro::remote
