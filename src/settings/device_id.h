#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace lumaro::remote {

// 36 characters, '-' at 8, 13, 18 and 23, every other character 0-9 or a-f, and
// not all of them '0'. Upper case and braces are not identifiers.
bool isValidDeviceId(std::string_view text);

// A fresh random (version 4) UUID in lower-case 8-4-4-4-12 form. Throws
// SettingsError("Identity generation failed") when the system has no randomness.
std::string generateDeviceId();

// Formats 16 random bytes as a version 4, RFC 4122 variant UUID text.
std::string formatVersion4DeviceId(std::array<std::uint8_t, 16> bytes);

}  // namespace lumaro::remote
