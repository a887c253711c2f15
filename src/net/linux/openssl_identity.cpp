/*
 * Loads or creates the device's TLS identity: a P-256 private key and a self-signed certificate,
 * each kept as a PEM file under the data directory and named after the slot. loadOrCreateIdentity
 * checks the slot, takes a process-wide mutex and then the cross-process KeyStoreLock, and calls
 * findOrCreateIdentity. That function either reads the saved pair and cross-checks it, or creates
 * the key (reusing one already on disk), signs a certificate and writes it. A saved entry that
 * fails to parse or does not match causes an IdentityError and is never replaced. Key hashes of
 * local and peer certificates are both taken from the DER SubjectPublicKeyInfo.
 */
#include "net/linux/openssl_identity.h"

#include <fcntl.h>
#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <mutex>
#include <thread>
#include <vector>

#include "base/private_directory.h"
#include "base/private_file.h"
#include "base/secure_wipe.h"

namespace lumaro::remote {
namespace {

// Deleter that lets BioPtr free a BIO on every exit path, including a throw.
struct BioFree {
  void operator()(BIO* bio) const { BIO_free(bio); }
};
using BioPtr = std::unique_ptr<BIO, BioFree>;

// Upper bound passed to readPrivateFile for both the key file and the certificate file.
constexpr std::size_t kMaxPemBytes = 64 * 1024;
constexpr const char* kKeyUnavailable =
    "Saved Remote identity private key is unavailable; identity was not replaced";

// One lock for all slots and threads of the process.
std::mutex& identityLock() {
  static std::mutex lock;
  return lock;
}

// Takes the oldest queued OpenSSL error and clears the rest of the queue, so the next operation
// starts from an empty queue.
unsigned long openSslCode() {
  const unsigned long code = ERR_get_error();
  ERR_clear_error();
  // A failure without a queued reason still needs a nonzero code in its text.
  return code != 0 ? code : 1;
}

// Formats the code in hex; for example statusText("x", 2) gives "x failed (0x2)". snprintf
// truncates text longer than 159 characters.
std::string statusText(const char* operation, unsigned long code) {
  char text[160];
  std::snprintf(text, sizeof text, "%s failed (0x%lX)", operation, code);
  return text;
}

// Formats the code in decimal, unlike statusText; certificate-side failures use this form.
std::string systemText(const char* operation, unsigned long code) {
  return std::string(operation) + " failed (Win32=" + std::to_string(code) + ")";
}

// The key lives in <dataDirectory>/keys, the same folder that KeyStoreLock locks.
std::filesystem::path keyPath(const std::filesystem::path& dataDirectory, const std::string& slot) {
  return dataDirectory / "keys" / (identityKeyName(slot) + ".pem");
}

std::filesystem::path certificatePath(const std::filesystem::path& dataDirectory,
                                      const std::string& slot) {
  // The certificate lives in <dataDirectory>/certificates and is named from identitySubject rather
  // than identityKeyName.
  return dataDirectory / "certificates" / (identitySubject(slot) + ".pem");
}

// Private key bytes are wiped before their memory is released.
void wipe(std::vector<std::uint8_t>& secret) { base::secureWipe(secret); }

// The rename is the commit: a store entry that is in place but whose folder could not be
// synced is stored; the caller hears of it as a warning, never as a failure.
void warnIfNotSynced(const base::PrivateFileResult& result, const std::filesystem::path& path,
                     const IdentityWarning& warn) {
  if (result.outcome == base::PrivateFileOutcome::CommittedDirectoryNotSynced && warn) {
    warn("Remote identity file " + path.filename().string() +
         " was stored, but its folder could not be synced to disk (errno " +
         std::to_string(result.error) + ")");
  }
}

// Wraps the vector's bytes as a read-only BIO without copying them, so the vector must outlive the
// BIO; the result is null when allocation fails.
BioPtr memoryBio(const std::vector<std::uint8_t>& bytes) {
  return BioPtr(BIO_new_mem_buf(bytes.data(), static_cast<int>(bytes.size())));
}

// Copies everything buffered in a memory BIO; a non-positive size gives an empty vector.
std::vector<std::uint8_t> bioBytes(BIO* bio) {
  char* data = nullptr;
  const long size = BIO_get_mem_data(bio, &data);
  return std::vector<std::uint8_t>(data, data + (size > 0 ? size : 0));
}

// Null when no BIO could be made or the text holds no PEM certificate; callers treat null as a
// damaged entry.
X509Ptr parseCertificatePem(const std::vector<std::uint8_t>& pem) {
  const BioPtr bio = memoryBio(pem);
  return X509Ptr(bio ? PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr) : nullptr);
}

// Null when no BIO could be made or the text holds no PEM private key.
EvpPkeyPtr parseKeyPem(const std::vector<std::uint8_t>& pem) {
  const BioPtr bio = memoryBio(pem);
  return EvpPkeyPtr(bio ? PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, nullptr) : nullptr);
}

// True only for an EC key whose group is prime256v1; a failed group query yields false.
bool isP256Key(EVP_PKEY* key) {
  char group[64] = {};
  std::size_t length = 0;
  return EVP_PKEY_is_a(key, "EC") == 1 &&
         EVP_PKEY_get_group_name(key, group, sizeof group, &length) == 1 &&
         std::strcmp(group, "prime256v1") == 0;
}

// The X.500 subject as the certificate holds it: one common name, a PrintableString (the
// slot alphabet and the prefix are printable characters). Set as is, because a 64-character
// slot makes the name longer than the 64 characters OpenSSL's string table would allow.
X509_NAME* subjectName(const std::string& slot) {
  X509_NAME* name = X509_NAME_new();
  const std::string commonName = "Lumaro Remote Local Device " + slot;
  // On failure the partly built name is freed (X509_NAME_free accepts null) and null is returned,
  // so callers test the result.
  if (name == nullptr ||
      X509_NAME_add_entry_by_txt(name, "CN", V_ASN1_PRINTABLESTRING,
                                 reinterpret_cast<const unsigned char*>(commonName.c_str()), -1, -1,
                                 0) != 1) {
    X509_NAME_free(name);
    return nullptr;
  }
  return name;
}

// Opens the persisted key of the slot, creating it when it does not exist. A key that
// exists (for example after only the certificate was deleted) is reused unchanged.
EvpPkeyPtr openOrCreateKey(const std::filesystem::path& dataDirectory, const std::string& slot,
                           const platform::IdentityStorage& storage) {
  constexpr const char* kOperation = "create persistent P-256 TLS key";
  // The keys folder is made first so the file below has a private parent; its error number becomes
  // the status code.
  if (const int error = base::makePrivateDirectory(dataDirectory / "keys")) {
    throw IdentityError(statusText(kOperation, static_cast<unsigned long>(error)));
  }
  const std::filesystem::path path = keyPath(dataDirectory, slot);
  std::vector<std::uint8_t> pem;
  const int readError = base::readPrivateFile(path, kMaxPemBytes, pem);
  if (readError == 0) {
    EvpPkeyPtr key = parseKeyPem(pem);
    wipe(pem);
    // An existing file that does not parse, or that is not P-256, is an error and is never
    // replaced by a new key.
    if (!key || !isP256Key(key.get())) {
      throw IdentityError(statusText(kOperation, openSslCode()));
    }
    return key;
  }
  // Only a missing file (ENOENT) leads to creation; any other read error stops here.
  if (readError != ENOENT) {
    throw IdentityError(statusText(kOperation, static_cast<unsigned long>(readError)));
  }
  // Cleared so that openSslCode reports a failure from key generation or PEM writing, not an older
  // queued entry.
  ERR_clear_error();
  EvpPkeyPtr key(EVP_EC_gen("P-256"));
  // A secure memory BIO clears the PEM text when it is freed.
  const BioPtr bio(BIO_new(BIO_s_secmem()));
  if (!key || !bio ||
      PEM_write_bio_PrivateKey(bio.get(), key.get(), nullptr, nullptr, 0, nullptr, nullptr) != 1) {
    throw IdentityError(statusText(kOperation, openSslCode()));
  }
  std::vector<std::uint8_t> keyPem = bioBytes(bio.get());
  const base::PrivateFileResult written =
      base::writePrivateFile(path, keyPem, storage.syncDirectory);
  // The PEM copy is wiped whether or not the write committed.
  wipe(keyPem);
  if (!written.committed()) {
    throw IdentityError(statusText(kOperation, static_cast<unsigned long>(written.error)));
  }
  warnIfNotSynced(written, path, storage.warn);
  return key;
}

X509Ptr createSelfSignedCertificate(EVP_PKEY* key, const std::string& slot,
                                    std::chrono::system_clock::time_point now) {
  constexpr const char* kOperation = "CertCreateSelfSignCertificate";
  ERR_clear_error();
  X509Ptr certificate(X509_new());
  if (!certificate) {
    throw IdentityError(systemText(kOperation, openSslCode()));
  }
  // The same calendar date and time 20 years later; 29 February becomes 28 February.
  const std::time_t start = std::chrono::system_clock::to_time_t(now);
  std::tm endDate{};
  // The shift is done on broken-down UTC fields, so it is a calendar shift: 2026-12-12 21:52:45
  // ends at 2046-12-12 21:52:45, and 2028-02-29 23:59:59 ends at 2048-02-28 23:59:59.
  gmtime_r(&start, &endDate);
  endDate.tm_year += 20;
  if (endDate.tm_mon == 1 && endDate.tm_mday == 29) {
    endDate.tm_mday = 28;
  }
  const std::time_t end = timegm(&endDate);

  unsigned char serialBytes[16];
  const std::unique_ptr<X509_NAME, decltype(&X509_NAME_free)> name(subjectName(slot),
                                                                   &X509_NAME_free);
  // If RAND_bytes fails, serial stays null and the check below fails, so no certificate is made
  // with a predictable serial.
  const bool serialDrawn = RAND_bytes(serialBytes, sizeof serialBytes) == 1;
  serialBytes[0] &= 0x7F;  // a positive serial number
  serialBytes[0] |= 0x01;  // without a leading zero byte
  const std::unique_ptr<BIGNUM, decltype(&BN_free)> serial(
      serialDrawn ? BN_bin2bn(serialBytes, sizeof serialBytes, nullptr) : nullptr, &BN_free);
  // The steps short-circuit, so the first failure ends in one IdentityError. Subject and issuer
  // are the same name, which makes the certificate self-signed. It gets no extensions and is
  // signed with the given key over SHA-256.
  const bool built =
      name && serial && X509_set_version(certificate.get(), X509_VERSION_3) == 1 &&
      BN_to_ASN1_INTEGER(serial.get(), X509_get_serialNumber(certificate.get())) != nullptr &&
      X509_set_subject_name(certificate.get(), name.get()) == 1 &&
      X509_set_issuer_name(certificate.get(), name.get()) == 1 &&
      ASN1_TIME_set(X509_getm_notBefore(certificate.get()), start) != nullptr &&
      ASN1_TIME_set(X509_getm_notAfter(certificate.get()), end) != nullptr &&
      X509_set_pubkey(certificate.get(), key) == 1 &&
      X509_sign(certificate.get(), key, EVP_sha256()) > 0;
  if (!built) {
    throw IdentityError(systemText(kOperation, openSslCode()));
  }
  return certificate;
}

// Moves both owners into one shared Native, so the certificate and key live as long as any holder
// of the pointer.
std::shared_ptr<const DeviceIdentity::Native> makeNative(X509Ptr certificate, EvpPkeyPtr key) {
  auto native = std::make_shared<DeviceIdentity::Native>();
  native->certificate = std::move(certificate);
  native->privateKey = std::move(key);
  return native;
}

}  // namespace

namespace platform {

KeyHash certificateKeyHash(X509* certificate) {
  if (certificate == nullptr) {
    throw IdentityError("TLS peer did not provide a certificate");
  }
  unsigned char* der = nullptr;
  // DER of the certificate's SubjectPublicKeyInfo; OpenSSL allocates the buffer because der starts
  // as null.
  const int length = i2d_X509_PUBKEY(X509_get_X509_PUBKEY(certificate), &der);
  if (length <= 0) {
    ERR_clear_error();
    throw IdentityError("TLS certificate does not contain a usable public key");
  }
  // owner frees that buffer on every path, including a throw from the hash function.
  const std::unique_ptr<unsigned char, void (*)(unsigned char*)> owner(
      der, [](unsigned char* p) { OPENSSL_free(p); });
  return keyHashFromSubjectPublicKeyInfo(
      std::span<const std::uint8_t>(der, static_cast<std::size_t>(length)));
}

KeyStoreLock::KeyStoreLock(const std::filesystem::path& dataDirectory,
                           std::chrono::milliseconds bound) {
  const std::filesystem::path folder = dataDirectory / "keys";
  // Without the folder no file lock is taken; fd_ stays invalid and there is nothing to release
  // later.
  if (base::makePrivateDirectory(folder) != 0) {
    return;
  }
  fd_.reset(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!fd_.valid()) {
    return;
  }
  // flock cannot time out by itself; polling keeps the wait bounded without a signal.
  const auto deadline = std::chrono::steady_clock::now() + bound;
  for (;;) {
    // LOCK_NB makes each attempt return at once; EWOULDBLOCK means another descriptor holds the
    // lock.
    if (::flock(fd_.get(), LOCK_EX | LOCK_NB) == 0) {
      return;
    }
    if (errno == EINTR) {
      continue;
    }
    if (errno != EWOULDBLOCK) {
      fd_.reset();  // the lookup runs under the process lock alone
      return;
    }
    // With a 100 ms bound, the loop makes about ten attempts 10 ms apart before it throws.
    if (std::chrono::steady_clock::now() >= deadline) {
      throw IdentityError(kKeyStoreLocked);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

DeviceIdentity findOrCreateIdentity(const std::filesystem::path& dataDirectory,
                                    const std::string& slot,
                                    std::chrono::system_clock::time_point now,
                                    const IdentityStorage& storage) {
  const std::filesystem::path certificateFile = certificatePath(dataDirectory, slot);
  std::vector<std::uint8_t> pem;
  // The certificate file decides the path: if it is present, the pair is loaded and checked; if it
  // is missing, the identity is created.
  const int readError = base::readPrivateFile(certificateFile, kMaxPemBytes, pem);
  if (readError == 0) {
    X509Ptr certificate = parseCertificatePem(pem);
    const std::unique_ptr<X509_NAME, decltype(&X509_NAME_free)> expected(subjectName(slot),
                                                                         &X509_NAME_free);
    // The subject is compared with the one this slot would produce, so a certificate that belongs
    // to another slot is refused like an unreadable one.
    if (!certificate || !expected ||
        X509_NAME_cmp(X509_get_subject_name(certificate.get()), expected.get()) != 0) {
      // A damaged store entry is not silently replaced: the user repairs it.
      ERR_clear_error();
      throw IdentityError(
          "Saved Remote identity certificate is unreadable; identity was not replaced");
    }
    std::vector<std::uint8_t> keyPem;
    EvpPkeyPtr key;
    // Any key read error, a missing file included, leaves key null and ends in kKeyUnavailable.
    if (base::readPrivateFile(keyPath(dataDirectory, slot), kMaxPemBytes, keyPem) == 0) {
      key = parseKeyPem(keyPem);
      wipe(keyPem);
    }
    // X509_check_private_key requires the key to match the certificate's public key, so a key and
    // certificate from two different creations are refused.
    if (!key || X509_check_private_key(certificate.get(), key.get()) != 1) {
      ERR_clear_error();
      throw IdentityError(kKeyUnavailable);
    }
    return DeviceIdentity(makeNative(std::move(certificate), std::move(key)));
  }
  if (readError != ENOENT) {
    throw IdentityError(
        systemText("open CurrentUser certificate store", static_cast<unsigned long>(readError)));
  }

  // The key is stored before the certificate. If the process stops between the two writes, the
  // next run finds no certificate, reuses the stored key and signs a new certificate for it.
  EvpPkeyPtr key = openOrCreateKey(dataDirectory, slot, storage);
  X509Ptr certificate = createSelfSignedCertificate(key.get(), slot, now);
  constexpr const char* kAdd = "CertAddCertificateContextToStore";
  if (const int error = base::makePrivateDirectory(dataDirectory / "certificates")) {
    throw IdentityError(
        systemText("open CurrentUser certificate store", static_cast<unsigned long>(error)));
  }
  const BioPtr bio(BIO_new(BIO_s_mem()));
  if (!bio || PEM_write_bio_X509(bio.get(), certificate.get()) != 1) {
    throw IdentityError(systemText(kAdd, openSslCode()));
  }
  const base::PrivateFileResult written =
      base::writePrivateFile(certificateFile, bioBytes(bio.get()), storage.syncDirectory);
  if (!written.committed()) {
    throw IdentityError(systemText(kAdd, static_cast<unsigned long>(written.error)));
  }
  warnIfNotSynced(written, certificateFile, storage.warn);
  return DeviceIdentity(makeNative(std::move(certificate), std::move(key)));
}

}  // namespace platform

DeviceIdentity loadOrCreateIdentity(const IdentityLocation& location, const IdentityWarning& warn) {
  if (!isValidIdentitySlot(location.slot)) {
    throw IdentityError("Invalid Remote identity slot");
  }
  // The process mutex is taken before the folder lock, so threads of this process queue on the
  // mutex and only one of them waits on other processes at a time.
  const std::lock_guard lock(identityLock());
  const platform::KeyStoreLock storeLock(location.dataDirectory, platform::kKeyStoreLockBound);
  // Both locks are released after the identity has been built or has failed, in reverse order of
  // taking them.
  return platform::findOrCreateIdentity(location.dataDirectory, location.slot,
                                        std::chrono::system_clock::now(), {warn, {}});
}

std::vector<std::uint8_t> DeviceIdentity::certificateDer() const {
  unsigned char* der = nullptr;
  const int length = i2d_X509(native_->certificate.get(), &der);
  // A failed encoding gives an empty vector instead of an exception.
  if (length <= 0) {
    ERR_clear_error();
    return {};
  }
  std::vector<std::uint8_t> bytes(der, der + length);
  OPENSSL_free(der);
  return bytes;
}

KeyHash DeviceIdentity::keyHash() const {
  // Same rule as publicKeyHash applies to a peer's DER, so a local hash can be compared with a
  // peer's hash.
  return platform::certificateKeyHash(native_->certificate.get());
}

KeyHash publicKeyHash(std::span<const std::uint8_t> certificateDer) {
  // An empty span is refused before parsing, with the same text as a missing peer certificate.
  if (certificateDer.empty()) {
    throw IdentityError("TLS peer did not provide a certificate");
  }
  const unsigned char* cursor = certificateDer.data();
  const X509Ptr certificate(d2i_X509(nullptr, &cursor, static_cast<long>(certificateDer.size())));
  if (!certificate) {
    ERR_clear_error();
    throw IdentityError("TLS certificate does not contain a usable public key");
  }
  return platform::certificateKeyHash(certificate.get());
}

}  // namespace lumaro::remote
