#include "trust/pin_store.h"

namespace lumaro::remote {
namespace {

// Strict decoding: no overlong forms, no surrogates, nothing above U+10FFFF, no
// truncated sequence.
bool isStrictUtf8(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size()) {
    const auto lead = static_cast<unsigned char>(text[i]);
    std::size_t length;
    unsigned int codePoint;
    if (lead < 0x80) {
      ++i;
      continue;
    } else if (lead >= 0xC2 && lead <= 0xDF) {
      length = 2;
      codePoint = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
      length = 3;
      codePoint = lead & 0x0F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
      length = 4;
      codePoint = lead & 0x07;
    } else {
      return false;
    }
    if (i + length > text.size()) {
      return false;
    }
    for (std::size_t k = 1; k < length; ++k) {
      const auto next = static_cast<unsigned char>(text[i + k]);
      if ((next & 0xC0) != 0x80) {
        return false;
      }
      codePoint = (codePoint << 6) | (next & 0x3F);
    }
    if ((length == 3 && (codePoint < 0x800 || (codePoint >= 0xD800 && codePoint <= 0xDFFF))) ||
        (length == 4 && (codePoint < 0x10000 || codePoint > 0x10FFFF))) {
      return false;
    }
    i += length;
  }
  return true;
}

}  // namespace

void checkIdentityText(std::string_view text, std::size_t maxBytes, bool allowEmpty) {
  if ((text.empty() && !allowEmpty) || text.size() > maxBytes ||
      text.find('\0') != std::string_view::npos) {
    throw PairingError("Invalid pairing identity text");
  }
  if (!isStrictUtf8(text)) {
    throw PairingError("Invalid pairing UTF-8");
  }
}

}  // namespace lumaro::remote
