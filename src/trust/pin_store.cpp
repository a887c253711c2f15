/*
 * Rejects identity text that is empty when not allowed, longer than maxBytes or holding a NUL
 * byte, and only then checks that it is strict UTF-8.
 */
#include "trust/pin_store.h"

#include "base/utf8.h"

namespace lumaro::remote {

void checkIdentityText(std::string_view text, std::size_t maxBytes, bool allowEmpty) {
  if ((text.empty() && !allowEmpty) || text.size() > maxBytes ||
      text.find('\0') != std::string_view::npos) {
    throw PairingError("Invalid pairing identity text");
  }
  if (!base::isValidUtf8(text)) {
    throw PairingError("Invalid pairing UTF-8");
  }
}

}  // namespace lumaro::remote
