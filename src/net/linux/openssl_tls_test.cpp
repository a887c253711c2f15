// Our TLS layer against OpenSSL's own s_server and s_client as hostile (and one friendly)
// peers over IPv6 loopback.
#include <gtest/gtest.h>
#include <openssl/pem.h>

#include <chrono>
#include <thread>

#include "net/linux/openssl_identity.h"
#include "net/tls_connection.h"
#include "testing/tls_peers.h"

namespace lumaro::remote {
namespace {

using namespace std::chrono_literals;
using testing::PeerKeyKind;

constexpr const char* kNoUsableKey = "TLS certificate does not contain a usable public key";

KeyHash keyHashOfPemFile(const std::filesystem::path& path) {
  FILE* file = std::fopen(path.c_str(), "r");
  EXPECT_NE(file, nullptr);
  X509Ptr certificate(PEM_read_X509(file, nullptr, nullptr, nullptr));
  std::fclose(file);
  return platform::certificateKeyHash(certificate.get());
}

class OpenSslPeerTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    directory_ = new testing::TempDirectory();
    for (const PeerKeyKind kind : {PeerKeyKind::P256, PeerKeyKind::Rsa2048, PeerKeyKind::P384,
                                   PeerKeyKind::P256Compressed}) {
      credentials_[static_cast<int>(kind)] = makePeerCredentials(directory_->path(), kind);
    }
  }
  static void TearDownTestSuite() {
    delete directory_;
    directory_ = nullptr;
  }

  static std::vector<std::string> certificateArguments(PeerKeyKind kind) {
    const testing::PeerCredentials& c = credentials_[static_cast<int>(kind)];
    return {"-cert", c.certificate.string(), "-key", c.key.string()};
  }
  static std::filesystem::path certificateFile(PeerKeyKind kind) {
    return credentials_[static_cast<int>(kind)].certificate;
  }

  // Our client against s_server started with arguments.
  std::optional<TlsConnection> connectToServer(const std::vector<std::string>& arguments,
                                               std::string& error) {
    testing::OpenSslServer server = testing::startOpenSslServer(arguments);
    return TlsConnection::startClient(Socket(testing::connectLoopback6(server.port)), device_, {},
                                      {}, error);
  }

  // Our server against s_client started with arguments.
  std::optional<TlsConnection> acceptClient(const std::vector<std::string>& arguments,
                                            std::string& error) {
    std::uint16_t port = 0;
    const int listener = testing::listenLoopback6(port);
    const auto client = testing::startOpenSslClient(port, arguments);
    const int socket = testing::acceptWithin(listener, 20s);
    testing::closeSocket(listener);
    if (socket < 0) {
      ADD_FAILURE() << "s_client did not connect:\n" << client->output();
      return std::nullopt;
    }
    return TlsConnection::acceptTls(Socket(socket), device_, {}, error);
  }

  static testing::TempDirectory* directory_;
  static testing::PeerCredentials credentials_[4];
  testing::TempDirectory data_;
  IdentityLocation device_{data_.path(), "v1"};
};

testing::TempDirectory* OpenSslPeerTest::directory_ = nullptr;
testing::PeerCredentials OpenSslPeerTest::credentials_[4];

std::vector<std::string> operator+(std::vector<std::string> a, const std::vector<std::string>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

TEST_F(OpenSslPeerTest, AP256PeerIsAcceptedInBothRolesWithItsKeyHash) {
  const KeyHash expected = keyHashOfPemFile(certificateFile(PeerKeyKind::P256));
  std::string error;
  {
    auto connection = connectToServer(certificateArguments(PeerKeyKind::P256), error);
    ASSERT_TRUE(connection) << error;
    EXPECT_EQ(connection->peerKeyHash(), expected);
  }
  {
    auto connection = acceptClient(
        std::vector<std::string>{"-tls1_2"} + certificateArguments(PeerKeyKind::P256), error);
    ASSERT_TRUE(connection) << error;
    EXPECT_EQ(connection->peerKeyHash(), expected);
  }
}

TEST_F(OpenSslPeerTest, HostileServersAreRefused) {
  struct Case {
    const char* name;
    std::vector<std::string> arguments;
    std::string text;  // exact, or a prefix when it ends in "(0x"
  };
  const std::vector<std::string> p256 = certificateArguments(PeerKeyKind::P256);
  const Case cases[] = {
      {"TLS 1.3 only", std::vector<std::string>{"-tls1_3"} + p256,
       "TLS client handshake failed (0x"},
      {"TLS 1.1 only", std::vector<std::string>{"-tls1_1", "-cipher", "DEFAULT:@SECLEVEL=0"} + p256,
       "TLS client handshake failed (0x"},
      // We offer only ECDHE-ECDSA suites, so an RSA server finds nothing in common.
      {"RSA certificate", certificateArguments(PeerKeyKind::Rsa2048),
       "TLS client handshake failed (0x"},
      {"P-384 certificate", certificateArguments(PeerKeyKind::P384), kNoUsableKey},
      {"compressed P-256 point", certificateArguments(PeerKeyKind::P256Compressed), kNoUsableKey},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string error;
    EXPECT_FALSE(connectToServer(c.arguments, error));
    if (c.text.ends_with("(0x")) {
      EXPECT_TRUE(error.starts_with(c.text) && error.ends_with(")")) << error;
    } else {
      EXPECT_EQ(error, c.text);
    }
  }
}

TEST_F(OpenSslPeerTest, HostileClientsAreRefused) {
  struct Case {
    const char* name;
    std::vector<std::string> arguments;
    std::string text;
  };
  const std::vector<std::string> p256 = certificateArguments(PeerKeyKind::P256);
  const Case cases[] = {
      {"TLS 1.3 only", std::vector<std::string>{"-tls1_3"} + p256,
       "TLS server handshake failed (0x"},
      {"TLS 1.1 only", std::vector<std::string>{"-tls1_1", "-cipher", "DEFAULT:@SECLEVEL=0"} + p256,
       "TLS server handshake failed (0x"},
      {"no certificate", {"-tls1_2"}, "TLS peer did not provide a certificate"},
      {"RSA certificate",
       std::vector<std::string>{"-tls1_2"} + certificateArguments(PeerKeyKind::Rsa2048),
       kNoUsableKey},
      {"P-384 certificate",
       std::vector<std::string>{"-tls1_2"} + certificateArguments(PeerKeyKind::P384), kNoUsableKey},
      {"compressed P-256 point",
       std::vector<std::string>{"-tls1_2"} + certificateArguments(PeerKeyKind::P256Compressed),
       kNoUsableKey},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string error;
    EXPECT_FALSE(acceptClient(c.arguments, error));
    if (c.text.ends_with("(0x")) {
      EXPECT_TRUE(error.starts_with(c.text) && error.ends_with(")")) << error;
    } else {
      EXPECT_EQ(error, c.text);
    }
  }
}

}  // namespace
}  // namespace lumaro::remote
