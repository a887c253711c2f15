/*
 * Decodes each multi-byte sequence: its lead byte sets the continuation count, the payload bits
 * and the smallest code point that length may carry, so overlong forms, surrogates and values
 * above U+10FFFF fail after decoding.
 */
#include "base/utf8.h"

#include <cstddef>
#include <cstdint>

namespace lumaro::remote::base {

bool isValidUtf8(std::string_view text) noexcept {
  const std::size_t size = text.size();
  std::size_t i = 0;
  while (i < size) {
    const auto lead = static_cast<std::uint8_t>(text[i]);
    if (lead < 0x80) {
      ++i;
      continue;
    }
    std::size_t continuation = 0;
    std::uint32_t codePoint = 0;
    std::uint32_t minimum = 0;
    // C0 and C1 leads could only encode below 0x80, so they are refused as leads that are never
    // valid.
    if (lead >= 0xC2 && lead <= 0xDF) {
      continuation = 1;
      codePoint = lead & 0x1Fu;
      minimum = 0x80;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
      continuation = 2;
      codePoint = lead & 0x0Fu;
      minimum = 0x800;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
      continuation = 3;
      codePoint = lead & 0x07u;
      minimum = 0x10000;
    } else {
      return false;
    }
    // Stated as a subtraction, which cannot wrap because i < size.
    if (size - i - 1 < continuation) {
      return false;
    }
    for (std::size_t k = 1; k <= continuation; ++k) {
      const auto byte = static_cast<std::uint8_t>(text[i + k]);
      if ((byte & 0xC0u) != 0x80u) {
        return false;
      }
      codePoint = (codePoint << 6) | (byte & 0x3Fu);
    }
    if (codePoint < minimum || (codePoint >= 0xD800 && codePoint <= 0xDFFF) ||
        codePoint > 0x10FFFF) {
      return false;
    }
    i += continuation + 1;
  }
  return true;
}

}  // namespace lumaro::remote::base
