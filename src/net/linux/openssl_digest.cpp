/*
 * Computes a SHA-256 digest of a byte span through an OpenSSL digest context. Each failure becomes
 * a Sha256Error that carries the first queued OpenSSL error code, or 1 when none was queued.
 */
#include <openssl/err.h>
#include <openssl/evp.h>

#include <memory>

#include "net/key_hash.h"

namespace lumaro::remote {

std::array<std::uint8_t, 32> sha256(std::span<const std::uint8_t> bytes) {
  ERR_clear_error();
  const std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(),
                                                                        &EVP_MD_CTX_free);
  // The first Sha256Error argument is true when the context cannot be made or set up, and false
  // when hashing or finishing fails; a length other than 32 also counts as failure.
  if (!context || EVP_DigestInit_ex(context.get(), EVP_sha256(), nullptr) != 1) {
    const unsigned long code = ERR_get_error();
    throw Sha256Error(true, code != 0 ? code : 1);
  }
  std::array<std::uint8_t, 32> digest{};
  unsigned int length = 0;
  // An empty input is hashed without a data call.
  const bool updated =
      bytes.empty() || EVP_DigestUpdate(context.get(), bytes.data(), bytes.size()) == 1;
  if (!updated || EVP_DigestFinal_ex(context.get(), digest.data(), &length) != 1 ||
      length != digest.size()) {
    const unsigned long code = ERR_get_error();
    throw Sha256Error(false, code != 0 ? code : 1);
  }
  return digest;
}

}  // namespace lumaro::remote
