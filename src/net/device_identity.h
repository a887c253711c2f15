#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "net/identity_error.h"
#include "net/key_hash.h"

namespace lumaro::remote {

// Where an identity lives: the per-user data directory (the settings subsystem computes
// it; the key store is <dataDirectory>/keys, the certificate store
// <dataDirectory>/certificates) and the identity slot (the service uses "v1").
struct IdentityLocation {
  std::filesystem::path dataDirectory;
  std::string slot;
};

// 1 to 64 characters from a-z, A-Z, 0-9 and '-'.
bool isValidIdentitySlot(std::string_view slot);

// "CN=Lumaro Remote Local Device " + slot and "Lumaro Remote Device Identity " + slot.
std::string identitySubject(std::string_view slot);
std::string identityKeyName(std::string_view slot);

// The device's identity certificate together with its private key. Immutable and cheap to
// copy (shared); any thread may use it.
class DeviceIdentity {
 public:
  struct Native;  // the platform's certificate and key objects
  explicit DeviceIdentity(std::shared_ptr<const Native> native) : native_(std::move(native)) {}

  const Native& native() const { return *native_; }
  // The certificate in DER.
  std::vector<std::uint8_t> certificateDer() const;
  // publicKeyHash(certificateDer()).
  KeyHash keyHash() const;

 private:
  std::shared_ptr<const Native> native_;
};

// Finds the identity of the slot in the stores, or creates it: a new P-256 key (or the
// existing one when only the certificate is missing) and a self-signed certificate valid
// for 20 years. Serialised by the process-wide identity lock, so concurrent first
// connections end with one key and one certificate. Throws IdentityError with the
// designed texts, for example "Invalid Remote identity slot" or "Saved Remote identity
// private key is unavailable; identity was not replaced" (then nothing was changed).
//
// A new key or certificate file that was stored (renamed into place) but whose folder could
// not be synced to disk is a success: warn, when set, receives one line saying so for the
// log. A key store lock that another process holds for longer than a bounded wait gives
// "Remote identity key store is locked by another process; identity was not loaded".
using IdentityWarning = std::function<void(const std::string&)>;
DeviceIdentity loadOrCreateIdentity(const IdentityLocation& location,
                                    const IdentityWarning& warn = {});

// The key hash of a DER certificate that has a usable public key (EC P-256, uncompressed
// point). An empty span means no certificate: "TLS peer did not provide a certificate";
// otherwise "TLS certificate does not contain a usable public key" or the SHA-256 text.
KeyHash publicKeyHash(std::span<const std::uint8_t> certificateDer);

// publicKeyHash(loadOrCreateIdentity(location)).
KeyHash localKeyHash(const IdentityLocation& location);

}  // namespace lumaro::remote
