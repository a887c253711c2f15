// Our TLS layer against OpenSSL's own s_server and s_client as hostile (and one friendly)
// peers over IPv6 loopback.
#include <gtest/gtest.h>
#include <openssl/pem.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "net/linux/openssl_identity.h"
#include "net/tls_connection.h"
#include "net/tls_stream.h"
#include "testing/tls_peers.h"

namespace lumaro::remote {
namespace {

using namespace std::chrono_literals;
using testing::PeerKeyKind;

// Expected error text when a peer's certificate carries a key the TLS layer rejects: RSA on our
// server, P-384 or a compressed P-256 point in either role. It is compared exactly, not as a
// prefix.
constexpr const char* kNoUsableKey = "TLS certificate does not contain a usable public key";

// Reads the first PEM certificate in path and returns platform::certificateKeyHash of it. That is
// the value a connection should report as peerKeyHash for a peer using that certificate.
KeyHash keyHashOfPemFile(const std::filesystem::path& path) {
  FILE* file = std::fopen(path.c_str(), "r");
  EXPECT_NE(file, nullptr);
  X509Ptr certificate(PEM_read_X509(file, nullptr, nullptr, nullptr));
  std::fclose(file);
  return platform::certificateKeyHash(certificate.get());
}

// Shares one set of peer credentials across the whole suite. Each test gets its own data directory
// for our identity.
class OpenSslPeerTest : public ::testing::Test {
 protected:
  // Runs once before the first test. It writes one certificate and key per PeerKeyKind under a
  // shared temporary directory and stores each at the index of its enum value, so credentials_ has
  // four slots and these kinds must index below 4.
  static void SetUpTestSuite() {
    directory_ = new testing::TempDirectory();
    for (const PeerKeyKind kind : {PeerKeyKind::P256, PeerKeyKind::Rsa2048, PeerKeyKind::P384,
                                   PeerKeyKind::P256Compressed}) {
      credentials_[static_cast<int>(kind)] = makePeerCredentials(directory_->path(), kind);
    }
  }
  // Runs once after the last test. Resetting the pointer leaves no dangling value if the suite is
  // set up again.
  static void TearDownTestSuite() {
    delete directory_;
    directory_ = nullptr;
  }

  // Gives the s_server or s_client options that load the certificate and key of kind: {"-cert",
  // certificate path, "-key", key path}.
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
    // The OpenSSL server is local, so it lives only for this call. startClient must finish or fail
    // its handshake before server is destroyed on return.
    testing::OpenSslServer server = testing::startOpenSslServer(arguments);
    return TlsConnection::startClient(Socket(testing::connectLoopback6(server.port)), device_, {},
                                      {}, error);
  }

  // Our server against s_client started with arguments.
  std::optional<TlsConnection> acceptClient(const std::vector<std::string>& arguments,
                                            std::string& error) {
    // listenLoopback6 fills port with the port it bound, and s_client is then pointed at it.
    std::uint16_t port = 0;
    const int listener = testing::listenLoopback6(port);
    const auto client = testing::startOpenSslClient(port, arguments);
    // Waits up to 20 s for s_client. On a timeout socket is negative, and the client's output is
    // attached to the failure to show why. The listener is closed at once because only one
    // connection is expected.
    const int socket = testing::acceptWithin(listener, 20s);
    testing::closeSocket(listener);
    if (socket < 0) {
      ADD_FAILURE() << "s_client did not connect:\n" << client->output();
      return std::nullopt;
    }
    return TlsConnection::acceptTls(Socket(socket), device_, {}, error);
  }

  // directory_ and credentials_ are static and filled by SetUpTestSuite. data_ and device_ belong
  // to each test, so every test's identity lives in a fresh directory.
  static testing::TempDirectory* directory_;
  static testing::PeerCredentials credentials_[4];
  testing::TempDirectory data_;
  // Initialized after data_ because members initialize in declaration order, and it reads
  // data_.path().
  IdentityLocation device_{data_.path(), "v1"};
};

testing::TempDirectory* OpenSslPeerTest::directory_ = nullptr;
testing::PeerCredentials OpenSslPeerTest::credentials_[4];

// Joins argument lists so a case can write {"-tls1_2"} + certificateArguments(...). a is taken by
// value and returned with b appended.
std::vector<std::string> operator+(std::vector<std::string> a, const std::vector<std::string>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// Both roles must report the same key hash as the certificate file itself: first our client
// against s_server, then our server against s_client pinned to TLS 1.2. Each block closes its
// connection before the next one starts.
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
  // Each case is a server our client must refuse. The handshake cases accept any code inside the
  // parentheses, while the key cases must match kNoUsableKey exactly.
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
    // The connection must fail whatever the case. For a "(0x" text the error must start with that
    // prefix and end with ")"; any other text must equal the error.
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
  // Like the server cases, plus a client that sends no certificate. Apart from the two version
  // cases, every case pins s_client to TLS 1.2, so a refusal there comes from the certificate
  // check and not from the protocol version.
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

// A peer that keeps asking to renegotiate while we only read. OpenSSL refuses each request
// by queueing a warning alert that only a write would send, so unless the read fails the
// queue grows at line rate, and the receive time-out never fires while requests arrive.
TEST_F(OpenSslPeerTest, RenegotiationRequestsFailTheReadAtOnceInBothRoles) {
  // Each role is run with one request per record and with many requests packed into each record.
  struct Case {
    const char* name;
    bool weAreServer;
    std::size_t requestsPerRecord;
  };
  const Case cases[] = {
      {"we are the client, the server sends HelloRequests", false, 1},
      {"we are the client, 4000 HelloRequests per record", false, 4000},
      {"we serve, the client sends ClientHellos", true, 1},
      {"we serve, 200 ClientHellos per record", true, 200},
  };
  // Number of records handed to the peer to send.
  constexpr std::size_t kRecords = 20000;
  // One refusal is a 31-byte record; without the rule a 16 KiB receive of requests queued
  // 15 KiB of them, and the whole stream 620 KB.
  constexpr std::size_t kUnsentLimit = 4096;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Builds a connected loopback pair directly. ours takes one end according to the role, and the
    // RenegotiatingPeer takes the other, told it is the server exactly when we are not.
    std::uint16_t port = 0;
    const int listener = testing::listenLoopback6(port);
    const int client = testing::connectLoopback6(port);
    const int server = testing::acceptWithin(listener, 20s);
    testing::closeSocket(listener);
    Socket ours(c.weAreServer ? server : client);
    testing::RenegotiatingPeer peer(c.weAreServer ? client : server, !c.weAreServer,
                                    credentials_[static_cast<int>(PeerKeyKind::P256)], kRecords,
                                    c.requestsPerRecord);
    TlsStream stream(device_);
    std::string error;
    ASSERT_TRUE(stream.start(ours, c.weAreServer, error)) << error;
    // keepReading never turns false, so only a failing read can end readExact. A one-byte buffer
    // would be satisfied by any application data at all.
    const std::atomic<bool> keepReading(true);
    std::vector<std::uint8_t> buffer(1);
    EXPECT_FALSE(stream.readExact(buffer, keepReading, error));
    EXPECT_EQ(error, "decrypt TLS record failed (0xA000153)");
    EXPECT_TRUE(stream.broken());
    // The read must fail before refusals pile up, leaving at most 4096 bytes unsent on our socket.
    EXPECT_LE(stream.unsentBytes(), kUnsentLimit);
    // Our socket is closed before the peer is finished. peer.finish() must return a nonzero count,
    // and peer.error() is printed if it does not.
    ours.close();
    EXPECT_GT(peer.finish(), 0u) << peer.error();
  }
}

}  // namespace
}  // namespace lumaro::remote
