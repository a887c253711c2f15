#include "testing/tls_peers.h"

#include <netinet/in.h>
#include <openssl/core_names.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/kdf.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

namespace lumaro::remote::testing {
namespace {

constexpr std::chrono::milliseconds kSocketTimeout{20000};
constexpr std::chrono::seconds kToolTimeout{30};

sockaddr_in6 loopback(std::uint16_t port) {
  sockaddr_in6 address{};
  address.sin6_family = AF_INET6;
  address.sin6_addr = in6addr_loopback;
  address.sin6_port = htons(port);
  return address;
}

[[noreturn]] void fail(const std::string& what) {
  throw std::runtime_error(what + ": " + std::strerror(errno));
}

void runTool(const std::vector<std::string>& argv) {
  ChildProcess tool(argv);
  tool.closeInput();
  const std::optional<int> status = tool.waitExit(kToolTimeout);
  if (!status || !WIFEXITED(*status) || WEXITSTATUS(*status) != 0) {
    throw std::runtime_error("command failed: " + argv[0] + " " + argv[1] + "\n" + tool.output());
  }
}

template <auto Free>
struct Deleter {
  template <typename T>
  void operator()(T* p) const {
    Free(p);
  }
};

// The TLS 1.2 key block of an AES-128-GCM session: both write keys and both implicit
// nonce parts, derived from the master secret as every TLS 1.2 implementation does.
struct GcmKeys {
  std::array<unsigned char, 16> clientKey;
  std::array<unsigned char, 16> serverKey;
  std::array<unsigned char, 4> clientSalt;
  std::array<unsigned char, 4> serverSalt;
};

GcmKeys deriveKeys(SSL* ssl) {
  std::array<unsigned char, 48> master{};
  if (SSL_SESSION_get_master_key(SSL_get_session(ssl), master.data(), master.size()) !=
      master.size()) {
    throw std::runtime_error("no master secret");
  }
  std::string seed = "key expansion";
  std::array<unsigned char, 32> random{};
  SSL_get_server_random(ssl, random.data(), random.size());
  seed.append(reinterpret_cast<const char*>(random.data()), random.size());
  SSL_get_client_random(ssl, random.data(), random.size());
  seed.append(reinterpret_cast<const char*>(random.data()), random.size());

  std::unique_ptr<EVP_KDF, Deleter<EVP_KDF_free>> kdf(EVP_KDF_fetch(nullptr, "TLS1-PRF", nullptr));
  std::unique_ptr<EVP_KDF_CTX, Deleter<EVP_KDF_CTX_free>> context(kdf ? EVP_KDF_CTX_new(kdf.get())
                                                                      : nullptr);
  char digest[] = "SHA256";
  const OSSL_PARAM parameters[] = {
      OSSL_PARAM_construct_utf8_string(OSSL_KDF_PARAM_DIGEST, digest, 0),
      OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_SECRET, master.data(), master.size()),
      OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_SEED, seed.data(), seed.size()),
      OSSL_PARAM_construct_end()};
  std::array<unsigned char, 40> block{};
  if (!context || EVP_KDF_derive(context.get(), block.data(), block.size(), parameters) != 1) {
    throw std::runtime_error("TLS 1.2 key expansion failed");
  }
  GcmKeys keys{};
  std::memcpy(keys.clientKey.data(), block.data(), 16);
  std::memcpy(keys.serverKey.data(), block.data() + 16, 16);
  std::memcpy(keys.clientSalt.data(), block.data() + 32, 4);
  std::memcpy(keys.serverSalt.data(), block.data() + 36, 4);
  return keys;
}

void putBigEndian(std::vector<unsigned char>& out, std::uint64_t value, int bytes) {
  for (int i = bytes - 1; i >= 0; --i) {
    out.push_back(static_cast<unsigned char>(value >> (8 * i)));
  }
}

// One TLS 1.2 AES-GCM record of the given content type: header, explicit nonce (the
// sequence number, as OpenSSL writes it), ciphertext and tag.
std::vector<unsigned char> sealRecord(const std::array<unsigned char, 16>& key,
                                      const std::array<unsigned char, 4>& salt,
                                      std::uint64_t sequence, unsigned char type,
                                      const std::vector<unsigned char>& plaintext) {
  std::vector<unsigned char> nonce(salt.begin(), salt.end());
  putBigEndian(nonce, sequence, 8);
  std::vector<unsigned char> aad;
  putBigEndian(aad, sequence, 8);
  aad.insert(aad.end(), {type, 0x03, 0x03});
  putBigEndian(aad, plaintext.size(), 2);

  std::vector<unsigned char> record = {type, 0x03, 0x03};
  putBigEndian(record, 8 + plaintext.size() + 16, 2);
  record.insert(record.end(), nonce.begin() + 4, nonce.end());
  const std::size_t body = record.size();
  record.resize(body + plaintext.size() + 16);

  std::unique_ptr<EVP_CIPHER_CTX, Deleter<EVP_CIPHER_CTX_free>> cipher(EVP_CIPHER_CTX_new());
  int length = 0;
  const bool sealed =
      cipher &&
      EVP_EncryptInit_ex(cipher.get(), EVP_aes_128_gcm(), nullptr, key.data(), nonce.data()) == 1 &&
      EVP_EncryptUpdate(cipher.get(), nullptr, &length, aad.data(), static_cast<int>(aad.size())) ==
          1 &&
      EVP_EncryptUpdate(cipher.get(), record.data() + body, &length, plaintext.data(),
                        static_cast<int>(plaintext.size())) == 1 &&
      EVP_EncryptFinal_ex(cipher.get(), record.data() + body + length, &length) == 1 &&
      EVP_CIPHER_CTX_ctrl(cipher.get(), EVP_CTRL_GCM_GET_TAG, 16,
                          record.data() + body + plaintext.size()) == 1;
  if (!sealed) {
    throw std::runtime_error("AES-GCM sealing failed");
  }
  return record;
}

// A renegotiating ClientHello: TLS 1.2, one ECDHE-ECDSA suite, and the
// renegotiation_info extension carrying our Finished of the first handshake.
std::vector<unsigned char> renegotiatingClientHello(SSL* ssl) {
  std::array<unsigned char, 12> finished{};
  SSL_get_finished(ssl, finished.data(), finished.size());
  std::vector<unsigned char> body = {0x03, 0x03};
  body.insert(body.end(), 32, 0x42);                  // random
  body.push_back(0);                                  // no session id
  body.insert(body.end(), {0x00, 0x02, 0xC0, 0x2B});  // ECDHE-ECDSA-AES128-GCM-SHA256
  body.insert(body.end(), {0x01, 0x00});              // no compression
  body.insert(body.end(), {0x00, 0x11, 0xFF, 0x01, 0x00, 0x0D, 0x0C});  // renegotiation_info
  body.insert(body.end(), finished.begin(), finished.end());
  std::vector<unsigned char> message;
  message.reserve(4 + body.size());  // one allocation; GCC 12 at -O3 misreads the growth
  message.push_back(0x01);
  putBigEndian(message, body.size(), 3);
  message.insert(message.end(), body.begin(), body.end());
  return message;
}

bool sendAll(int socket, const std::vector<unsigned char>& bytes) {
  std::size_t offset = 0;
  while (offset < bytes.size()) {
    const ssize_t n = ::send(socket, bytes.data() + offset, bytes.size() - offset, MSG_NOSIGNAL);
    if (n <= 0) {
      if (n < 0 && errno == EINTR) {
        continue;
      }
      return false;
    }
    offset += static_cast<std::size_t>(n);
  }
  return true;
}

}  // namespace

TempDirectory::TempDirectory() {
  const char* base = std::getenv("TMPDIR");
  std::string pattern =
      std::string(base != nullptr && *base != '\0' ? base : "/tmp") + "/lumaro-test-XXXXXX";
  if (::mkdtemp(pattern.data()) == nullptr) {
    fail("mkdtemp");
  }
  path_ = pattern;
}

TempDirectory::~TempDirectory() {
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

void setIoTimeouts(int socket, std::chrono::milliseconds timeout) {
  timeval value{};
  value.tv_sec = static_cast<time_t>(timeout.count() / 1000);
  value.tv_usec = static_cast<suseconds_t>(timeout.count() % 1000) * 1000;
  if (::setsockopt(socket, SOL_SOCKET, SO_RCVTIMEO, &value, sizeof value) != 0 ||
      ::setsockopt(socket, SOL_SOCKET, SO_SNDTIMEO, &value, sizeof value) != 0) {
    fail("setsockopt");
  }
}

void closeSocket(int socket) {
  if (socket >= 0) {
    ::close(socket);
  }
}

int listenLoopback6(std::uint16_t& port) {
  const int fd = ::socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    fail("socket");
  }
  sockaddr_in6 address = loopback(0);
  socklen_t length = sizeof address;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(fd, 8) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    ::close(fd);
    fail("listen on [::1]");
  }
  port = ntohs(address.sin6_port);
  return fd;
}

int acceptWithin(int listener, std::chrono::milliseconds timeout) {
  pollfd entry{listener, POLLIN, 0};
  if (::poll(&entry, 1, static_cast<int>(timeout.count())) <= 0) {
    return -1;
  }
  const int fd = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
  if (fd < 0) {
    fail("accept");
  }
  setIoTimeouts(fd, kSocketTimeout);
  return fd;
}

int connectLoopback6(std::uint16_t port) {
  const int fd = ::socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    fail("socket");
  }
  setIoTimeouts(fd, kSocketTimeout);
  const sockaddr_in6 address = loopback(port);
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    ::close(fd);
    fail("connect to [::1]");
  }
  return fd;
}

PeerCredentials makePeerCredentials(const std::filesystem::path& directory, PeerKeyKind kind) {
  static const char* const kNames[] = {"p256", "rsa2048", "p384", "p256c"};
  const std::string name = kNames[static_cast<int>(kind)];
  PeerCredentials credentials{directory / (name + "-cert.pem"), directory / (name + "-key.pem")};
  const std::string key = credentials.key.string();
  switch (kind) {
    case PeerKeyKind::P256:
      runTool({"openssl", "ecparam", "-name", "prime256v1", "-genkey", "-noout", "-out", key});
      break;
    case PeerKeyKind::P384:
      runTool({"openssl", "ecparam", "-name", "secp384r1", "-genkey", "-noout", "-out", key});
      break;
    case PeerKeyKind::Rsa2048:
      runTool({"openssl", "genpkey", "-algorithm", "RSA", "-pkeyopt", "rsa_keygen_bits:2048",
               "-out", key});
      break;
    case PeerKeyKind::P256Compressed: {
      // A key whose public point is written in compressed form, so the certificate's
      // SubjectPublicKeyInfo carries a 33-byte point.
      const std::string plain = (directory / "p256c-plain.pem").string();
      runTool({"openssl", "ecparam", "-name", "prime256v1", "-genkey", "-noout", "-out", plain});
      runTool({"openssl", "ec", "-in", plain, "-conv_form", "compressed", "-out", key});
      break;
    }
  }
  runTool({"openssl", "req", "-x509", "-new", "-key", key, "-subj", "/CN=hostile peer", "-days",
           "2", "-out", credentials.certificate.string()});
  return credentials;
}

OpenSslServer startOpenSslServer(const std::vector<std::string>& arguments) {
  std::vector<std::string> argv = {"openssl", "s_server", "-accept", "[::1]:0", "-naccept", "1"};
  argv.insert(argv.end(), arguments.begin(), arguments.end());
  OpenSslServer server{std::make_unique<ChildProcess>(argv), 0};
  const std::optional<std::string> line =
      server.process->waitForLine("ACCEPT [::1]:", kToolTimeout);
  if (!line) {
    throw std::runtime_error("s_server did not start:\n" + server.process->output());
  }
  server.port = static_cast<std::uint16_t>(std::stoi(line->substr(std::strlen("ACCEPT [::1]:"))));
  return server;
}

std::unique_ptr<ChildProcess> startOpenSslClient(std::uint16_t port,
                                                 const std::vector<std::string>& arguments) {
  std::vector<std::string> argv = {"openssl", "s_client", "-connect",
                                   "[::1]:" + std::to_string(port)};
  argv.insert(argv.end(), arguments.begin(), arguments.end());
  return std::make_unique<ChildProcess>(argv);
}

RenegotiatingPeer::RenegotiatingPeer(int socket, bool isServer, const PeerCredentials& credentials,
                                     std::size_t records, std::size_t requestsPerRecord)
    : socket_(socket),
      thread_([this, isServer, credentials, records, requestsPerRecord](std::stop_token stop) {
        run(stop, isServer, credentials, records, requestsPerRecord);
      }) {}

RenegotiatingPeer::~RenegotiatingPeer() {
  // A send blocked on a full socket ends once the socket is shut down.
  thread_.request_stop();
  ::shutdown(socket_, SHUT_RDWR);
  finish();
  closeSocket(socket_);
}

std::size_t RenegotiatingPeer::finish() {
  if (thread_.joinable()) {
    thread_.join();
  }
  return sent_;
}

void RenegotiatingPeer::run(std::stop_token stop, bool isServer, const PeerCredentials& credentials,
                            std::size_t records, std::size_t requestsPerRecord) {
  std::unique_ptr<SSL_CTX, Deleter<SSL_CTX_free>> context(SSL_CTX_new(TLS_method()));
  const bool configured =
      context && SSL_CTX_set_min_proto_version(context.get(), TLS1_2_VERSION) == 1 &&
      SSL_CTX_set_max_proto_version(context.get(), TLS1_2_VERSION) == 1 &&
      SSL_CTX_set_cipher_list(context.get(), "ECDHE-ECDSA-AES128-GCM-SHA256") == 1 &&
      SSL_CTX_use_certificate_file(context.get(), credentials.certificate.c_str(),
                                   SSL_FILETYPE_PEM) == 1 &&
      SSL_CTX_use_PrivateKey_file(context.get(), credentials.key.c_str(), SSL_FILETYPE_PEM) == 1;
  std::unique_ptr<SSL, Deleter<SSL_free>> ssl(configured ? SSL_new(context.get()) : nullptr);
  if (!ssl) {
    error_ = "OpenSSL configuration failed";
    return;
  }
  SSL_set_options(ssl.get(), SSL_OP_NO_TICKET);
  SSL_set_fd(ssl.get(), socket_);
  if ((isServer ? SSL_accept(ssl.get()) : SSL_connect(ssl.get())) != 1) {
    char text[256];
    ERR_error_string_n(ERR_get_error(), text, sizeof text);
    error_ = std::string("handshake failed: ") + text;
    return;
  }
  const GcmKeys keys = deriveKeys(ssl.get());
  const std::vector<unsigned char> request =
      isServer ? std::vector<unsigned char>{0x00, 0x00, 0x00, 0x00}  // HelloRequest
               : renegotiatingClientHello(ssl.get());
  std::vector<unsigned char> plaintext;
  for (std::size_t i = 0; i < requestsPerRecord; ++i) {
    plaintext.insert(plaintext.end(), request.begin(), request.end());
  }
  // The Finished message was record 0 under the new keys; nothing was written since.
  for (std::uint64_t sequence = 1; sent_ < records && !stop.stop_requested(); ++sequence) {
    const std::vector<unsigned char> record =
        isServer ? sealRecord(keys.serverKey, keys.serverSalt, sequence, 0x16, plaintext)
                 : sealRecord(keys.clientKey, keys.clientSalt, sequence, 0x16, plaintext);
    if (!sendAll(socket_, record)) {
      return;
    }
    ++sent_;
  }
  // A reader that took every request in its stride sees the end of the stream.
  ::shutdown(socket_, SHUT_WR);
}

}  // namespace lumaro::remote::testing
