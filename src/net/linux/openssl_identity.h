#pragma once

#include <openssl/evp.h>
#include <openssl/x509.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>

#include "base/private_file.h"
#include "base/unique_fd.h"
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

// How the identity files are stored: who hears of a store entry that is in place but not
// yet durable, and (for tests) the directory sync step of the private file writer.
struct IdentityStorage {
  IdentityWarning warn;
  base::DirectorySync syncDirectory;
};

// The key and certificate stores are shared with the user's other processes, and a key
// file is replaced by rename: two processes that both found no identity would each write a
// key and a certificate, and the last key and the last certificate need not belong
// together, which leaves an identity that can never be used again. An advisory lock on the
// key store folder, held for the lookup and the creation, makes them take turns. Without
// the folder or the lock the lookup still runs under the process lock, and its own steps
// report any failure. A holder that never lets go (a hung process) must not hang every
// connection: after `bound` the constructor throws IdentityError(kKeyStoreLocked). Blocks
// the calling thread for at most `bound`; the lock is released on destruction.
inline constexpr const char* kKeyStoreLocked =
    "Remote identity key store is locked by another process; identity was not loaded";
inline constexpr std::chrono::milliseconds kKeyStoreLockBound{10000};

class KeyStoreLock {
 public:
  KeyStoreLock(const std::filesystem::path& dataDirectory, std::chrono::milliseconds bound);
  KeyStoreLock(const KeyStoreLock&) = delete;
  KeyStoreLock& operator=(const KeyStoreLock&) = delete;

 private:
  base::UniqueFd fd_;  // closing it releases the lock
};

// The identity lookup of loadOrCreateIdentity with the clock given, for tests of the
// validity period. The caller holds the identity lock and has checked the slot.
DeviceIdentity findOrCreateIdentity(const std::filesystem::path& dataDirectory,
                                    const std::string& slot,
                                    std::chrono::system_clock::time_point now,
                                    const IdentityStorage& storage = {});

// Key hash of a parsed certificate (usable-public-key rule); throws IdentityError.
KeyHash certificateKeyHash(X509* certificate);

}  // namespace platform
}  // namespace lumaro::remote
