/*
 * Checks that a file carries a valid Ed25519 signature for a given public key, with both key and
 * signature in Base64. verifyUpdateSignature decodes and size-checks both, loads the file with
 * readWhole and verifies the whole message in one OpenSSL call. Any failure along the way answers
 * false.
 */
#include <fcntl.h>
#include <openssl/evp.h>
#include <unistd.h>

#include <memory>
#include <vector>

#include "base/unique_fd.h"
#include "net/base64.h"
#include "updates/update_signature.h"

namespace lumaro::remote {

namespace {

struct KeyDeleter {
  void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct ContextDeleter {
  void operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }
};

// Appends the file's bytes to bytes and answers false when the file cannot be opened or read. A
// symbolic link as the final path part is not followed.
bool readWhole(const std::filesystem::path& file, std::vector<unsigned char>& bytes) {
  const base::UniqueFd fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
  if (!fd.valid()) return false;
  unsigned char buffer[65536];
  for (;;) {
    const ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
    if (n == 0) return true;
    if (n < 0) return false;
    bytes.insert(bytes.end(), buffer, buffer + n);
  }
}

}  // namespace

bool verifyUpdateSignature(const std::filesystem::path& file, const std::string& signature,
                           const std::string& publicKey) {
  const auto key = base64DecodeStrict(publicKey);
  const auto sig = base64DecodeStrict(signature);
  // Ed25519 keys are 32 raw bytes and signatures 64, so other sizes are refused before the file is
  // even read.
  if (!key || key->size() != 32 || !sig || sig->size() != 64) return false;
  std::vector<unsigned char> message;
  if (!readWhole(file, message)) return false;
  const std::unique_ptr<EVP_PKEY, KeyDeleter> pkey(
      EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, key->data(), key->size()));
  const std::unique_ptr<EVP_MD_CTX, ContextDeleter> context(EVP_MD_CTX_new());
  if (!pkey || !context) return false;
  // Ed25519 signs the message itself rather than a separate digest, so no digest is given and the
  // verification is one-shot.
  if (EVP_DigestVerifyInit(context.get(), nullptr, nullptr, nullptr, pkey.get()) != 1) {
    return false;
  }
  return EVP_DigestVerify(context.get(), sig->data(), sig->size(), message.data(),
                          message.size()) == 1;
}

}  // namespace lumaro::remote
