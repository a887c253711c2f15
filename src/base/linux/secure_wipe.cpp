/*
 * Zeroes byte spans and string characters with explicit_bzero, skipping empty inputs so no call is
 * made on their data.
 */
#include "base/secure_wipe.h"

#include <string.h>

namespace lumaro::remote::base {

void secureWipe(std::span<std::uint8_t> bytes) noexcept {
  if (!bytes.empty()) {
    ::explicit_bzero(bytes.data(), bytes.size());
  }
}

void secureWipe(std::string& text) noexcept {
  if (!text.empty()) {
    ::explicit_bzero(text.data(), text.size());
  }
}

}  // namespace lumaro::remote::base
