#pragma once

#include <openssl/evp.h>
#include <openssl/x509.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>

#include "net/device_identity.h"

namespace lumaro::remote {

struct X509Free {
  void operator()(X509* certificate) const { X509_free(certificate); }
};
struct EvpPkeyFree {
  void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
using X509Ptr = std::unique_ptr<X509, X509Free>;
using EvpPkeyPtr = std::unique_ptr<EVP_PKEY, EvpPkeyFree>;

struct DeviceIdentity::Native {
  X509Ptr certificate;
  EvpPkeyPtr privateKey;
};

namespace platform {

// The identity lookup of loadOrCreateIdentity with the clock given, for tests of the
// validity period. The caller holds the identity lock and has checked the slot.
DeviceIdentity findOrCreateIdentity(const std::filesystem::path& dataDirectory,
                                    const std::string& slot,
                                    std::chrono::system_clock::time_point now);

// Key hash of a parsed certificate (usable-public-key rule); throws IdentityError.
KeyHash certificateKeyHash(X509* certificate);

}  // namespace platform
}  // namespace lumaro::remote
