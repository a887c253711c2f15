#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/ssl.h>

#include <algorithm>
#include <climits>

#include "net/linux/openssl_identity.h"
#include "net/tls_engine.h"

namespace lumaro::remote::platform {
namespace {

constexpr std::size_t kMaximumMessageSize = 16384;

struct SslCtxFree {
  void operator()(SSL_CTX* context) const { SSL_CTX_free(context); }
};
struct SslFree {
  void operator()(SSL* ssl) const { SSL_free(ssl); }
};

unsigned long takeErrorCode(int fallback) {
  const unsigned long code = ERR_get_error();
  ERR_clear_error();
  return code != 0 ? code : static_cast<unsigned long>(fallback);
}

// No chain or name validation: any certificate is accepted here and the layers above
// decide trust by the key hash. OpenSSL still checks that the peer holds the key.
int acceptAnyCertificate(int /*preverified*/, X509_STORE_CTX* /*store*/) { return 1; }

class OpenSslEngine final : public TlsEngine {
 public:
  OpenSslEngine(std::unique_ptr<SSL_CTX, SslCtxFree> context, std::unique_ptr<SSL, SslFree> ssl,
                BIO* input, BIO* output)
      : context_(std::move(context)), ssl_(std::move(ssl)), input_(input), output_(output) {}

  void pushInput(std::span<const std::uint8_t> ciphertext) override {
    if (!ciphertext.empty()) {
      BIO_write(input_, ciphertext.data(), static_cast<int>(ciphertext.size()));
    }
  }

  std::size_t pendingInput() const override { return BIO_ctrl_pending(input_); }

  void takeOutput(std::vector<std::uint8_t>& out) override {
    const std::size_t pending = BIO_ctrl_pending(output_);
    if (pending == 0) {
      return;
    }
    const std::size_t offset = out.size();
    out.resize(offset + pending);
    const int n = BIO_read(output_, out.data() + offset, static_cast<int>(pending));
    out.resize(offset + static_cast<std::size_t>(n > 0 ? n : 0));
  }

  std::size_t pendingOutput() const override { return BIO_ctrl_pending(output_); }

  Result handshake(unsigned long& code) override {
    ERR_clear_error();
    const int result = SSL_do_handshake(ssl_.get());
    if (result == 1) {
      return Result::Complete;
    }
    const int error = SSL_get_error(ssl_.get(), result);
    if (error == SSL_ERROR_WANT_READ) {
      return Result::WantInput;
    }
    code = takeErrorCode(error);
    return Result::Failed;
  }

  Result decrypt(std::span<std::uint8_t> out, std::size_t& produced, unsigned long& code) override {
    produced = 0;
    for (;;) {
      const std::size_t inputBefore = BIO_ctrl_pending(input_);
      ERR_clear_error();
      // One record is at most 16 KiB, so a larger buffer only needs to look large enough; a
      // size beyond int would otherwise turn into a negative length.
      const int n = SSL_read(ssl_.get(), out.data(),
                             static_cast<int>(std::min<std::size_t>(out.size(), INT_MAX)));
      const int error = n > 0 ? SSL_ERROR_NONE : SSL_get_error(ssl_.get(), n);
      if (error == SSL_ERROR_SSL || error == SSL_ERROR_SYSCALL) {
        code = takeErrorCode(error);
        return Result::Failed;
      }
      // Reading produces output only when OpenSSL answers a renegotiation request (a
      // HelloRequest to a client, a ClientHello to a server) with its refusal, a warning
      // alert that only a write would send. A peer that keeps asking while we only read
      // would grow that queue at line rate, so there is no renegotiation at all: the first
      // request ends the stream.
      if (BIO_ctrl_pending(output_) > 0) {
        code = ERR_PACK(ERR_LIB_SSL, 0, SSL_R_NO_RENEGOTIATION);
        return Result::Failed;
      }
      if (n > 0) {
        produced = static_cast<std::size_t>(n);
        return Result::Complete;
      }
      if (error == SSL_ERROR_ZERO_RETURN) {
        return Result::Closed;
      }
      if (error != SSL_ERROR_WANT_READ) {
        code = takeErrorCode(error);
        return Result::Failed;
      }
      // Without automatic retry (see openTlsEngine) a record without data, such as a
      // warning alert, ends the call early; go on while complete records may remain.
      const std::size_t inputAfter = BIO_ctrl_pending(input_);
      if (inputAfter == 0 || inputAfter == inputBefore) {
        return Result::WantInput;
      }
    }
  }

  bool encrypt(std::span<const std::uint8_t> chunk, unsigned long& code) override {
    ERR_clear_error();
    const int n = SSL_write(ssl_.get(), chunk.data(), static_cast<int>(chunk.size()));
    if (n == static_cast<int>(chunk.size())) {
      return true;
    }
    code = takeErrorCode(SSL_get_error(ssl_.get(), n));
    return false;
  }

  bool negotiatedTls12() const override { return SSL_version(ssl_.get()) == TLS1_2_VERSION; }

  std::size_t maximumMessageSize() const override { return kMaximumMessageSize; }

  KeyHash peerKeyHash() const override {
    return certificateKeyHash(SSL_get0_peer_certificate(ssl_.get()));
  }

 private:
  std::unique_ptr<SSL_CTX, SslCtxFree> context_;
  std::unique_ptr<SSL, SslFree> ssl_;
  BIO* input_;   // owned by ssl_
  BIO* output_;  // owned by ssl_
};

}  // namespace

std::unique_ptr<TlsEngine> openTlsEngine(const DeviceIdentity& identity, bool isServer,
                                         unsigned long& code) {
  ERR_clear_error();
  std::unique_ptr<SSL_CTX, SslCtxFree> context(SSL_CTX_new(TLS_method()));
  constexpr unsigned char kSessionContext[] = "lumaro-remote";
  const auto& native = identity.native();
  const bool configured =
      context && SSL_CTX_set_min_proto_version(context.get(), TLS1_2_VERSION) == 1 &&
      SSL_CTX_set_max_proto_version(context.get(), TLS1_2_VERSION) == 1 &&
      SSL_CTX_set_cipher_list(context.get(),
                              "ECDHE-ECDSA-AES128-GCM-SHA256:ECDHE-ECDSA-AES256-GCM-SHA384") == 1 &&
      // P-384 and P-521 are listed so that a peer with such a certificate completes the
      // handshake and is then refused by the key rule with its designed text.
      SSL_CTX_set1_groups_list(context.get(), "P-256:X25519:P-384:P-521") == 1 &&
      SSL_CTX_use_certificate(context.get(), native.certificate.get()) == 1 &&
      SSL_CTX_use_PrivateKey(context.get(), native.privateKey.get()) == 1 &&
      SSL_CTX_check_private_key(context.get()) == 1 &&
      SSL_CTX_set_session_id_context(context.get(), kSessionContext, sizeof kSessionContext - 1) ==
          1;
  if (!configured) {
    code = takeErrorCode(1);
    return nullptr;
  }
  SSL_CTX_set_options(context.get(), SSL_OP_NO_RENEGOTIATION | SSL_OP_NO_COMPRESSION |
                                         SSL_OP_NO_TICKET | SSL_OP_CIPHER_SERVER_PREFERENCE);
  SSL_CTX_set_session_cache_mode(context.get(), SSL_SESS_CACHE_OFF);
  // SSL_read returns after each record or message that carries no data instead of going on
  // through all buffered input, so that a read sees a renegotiation request (and fails) at
  // the first one, not after answering every request that arrived with it.
  SSL_CTX_clear_mode(context.get(), SSL_MODE_AUTO_RETRY);
  // The server asks for the client's certificate; a client that sends none completes the
  // handshake and is refused afterwards with "TLS peer did not provide a certificate".
  SSL_CTX_set_verify(context.get(), SSL_VERIFY_PEER, &acceptAnyCertificate);

  std::unique_ptr<SSL, SslFree> ssl(SSL_new(context.get()));
  BIO* input = BIO_new(BIO_s_mem());
  BIO* output = BIO_new(BIO_s_mem());
  if (!ssl || input == nullptr || output == nullptr) {
    BIO_free(input);
    BIO_free(output);
    code = takeErrorCode(1);
    return nullptr;
  }
  // An empty input BIO means "wait for more", not end of stream.
  BIO_set_mem_eof_return(input, -1);
  BIO_set_mem_eof_return(output, -1);
  SSL_set_bio(ssl.get(), input, output);
  if (isServer) {
    SSL_set_accept_state(ssl.get());
  } else {
    SSL_set_connect_state(ssl.get());
  }
  return std::make_unique<OpenSslEngine>(std::move(context), std::move(ssl), input, output);
}

}  // namespace lumaro::remote::platform
