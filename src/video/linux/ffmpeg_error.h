#pragma once

#include <cstdint>
#include <cstdio>
#include <stdexcept>
#include <string>

namespace lumaro::remote::platform {

// The error of a failed codec-library step: the step text, " failed (0x", the
// library's (negative) error code as a 32-bit value in lower-case hexadecimal
// without leading zeros, and ")" — the same shape as the other platform errors.
inline std::runtime_error avStepFailure(const char* step, int code) {
  char hex[16];
  std::snprintf(hex, sizeof hex, "%x", static_cast<std::uint32_t>(code));
  return std::runtime_error(std::string(step) + " failed (0x" + hex + ")");
}

}  // namespace lumaro::remote::platform
