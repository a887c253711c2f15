/*
 * Checks identity slot names and builds the certificate subject and key name from a slot.
 * localKeyHash goes through loadOrCreateIdentity, so asking for the hash can create the key and
 * certificate on first use.
 */
#include "net/device_identity.h"

#include <algorithm>

namespace lumaro::remote {

bool isValidIdentitySlot(std::string_view slot) {
  // An empty slot, or one over 64 characters, is refused before any character is looked at.
  if (slot.empty() || slot.size() > 64) {
    return false;
  }
  return std::all_of(slot.begin(), slot.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-';
  });
}

std::string identitySubject(std::string_view slot) {
  return "CN=Lumaro Remote Local Device " + std::string(slot);
}

std::string identityKeyName(std::string_view slot) {
  return "Lumaro Remote Device Identity " + std::string(slot);
}

KeyHash localKeyHash(const IdentityLocation& location) {
  return loadOrCreateIdentity(location).keyHash();
}

}  // namespace lumaro::remote
