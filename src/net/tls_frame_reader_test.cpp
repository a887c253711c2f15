// Frames read over real TLS connections on IPv6 loopback, and how each way a read can
// end reaches the frame reader's caller.
#include "net/tls_frame_reader.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <stdexcept>
#include <thread>

#include "testing/error_of.h"
#include "testing/tls_peers.h"

namespace lumaro::remote {
namespace {

using namespace std::chrono_literals;
using wire::MessageType;

// Each test gets its own listener and two separate identity directories, so server and client
// present different device keys.
class TlsFrameReaderTest : public ::testing::Test {
 public:
  // The listener is only closed here, so connect() can accept on it again for every case of a
  // table test.
  ~TlsFrameReaderTest() override { testing::closeSocket(listener_); }

  // Our server and our client over one loopback connection.
  void connect() {
    std::string serverError;
    // Both handshake sides block until the other answers, so the server accepts and handshakes on
    // its own thread while this thread runs the client.
    std::jthread serverThread([&] {
      server_ = TlsConnection::acceptTls(Socket(testing::acceptWithin(listener_, 20s)), deviceA_,
                                         {}, serverError);
    });
    std::string clientError;
    client_ = TlsConnection::startClient(Socket(testing::connectLoopback6(port_)), deviceB_, {}, {},
                                         clientError);
    // Joined before the assertions, so server_ and serverError are read only after the server
    // thread has written them.
    serverThread.join();
    ASSERT_TRUE(server_) << serverError;
    ASSERT_TRUE(client_) << clientError;
  }

  testing::TempDirectory dataA_;
  testing::TempDirectory dataB_;
  // Both identities use the same name but different temporary directories, which keeps their keys
  // apart.
  IdentityLocation deviceA_{dataA_.path(), "v1"};
  IdentityLocation deviceB_{dataB_.path(), "v1"};
  std::uint16_t port_ = 0;
  // port_ is declared above listener_, so it is already zero when listenLoopback6 writes the
  // chosen port into it.
  int listener_ = testing::listenLoopback6(port_);
  std::optional<TlsConnection> server_;
  std::optional<TlsConnection> client_;
};

// The three frames go out in one write, so the reader must split them at frame boundaries; the
// 100000-byte payload spans several TLS records and the empty one has only a header.
TEST_F(TlsFrameReaderTest, FramesArriveWholeAndInOrder) {
  connect();
  ASSERT_TRUE(server_ && client_);
  const std::vector<std::uint8_t> stamp = {1, 2, 3, 4, 5, 6, 7, 8};
  const std::vector<std::uint8_t> big(100000, 0x5A);
  std::vector<std::uint8_t> bytes = wire::encode(MessageType::Ping, stamp);
  const std::vector<std::uint8_t> second = wire::encode(MessageType::AudioFrame, big);
  const std::vector<std::uint8_t> third = wire::encode(MessageType::InputReset, {});
  bytes.insert(bytes.end(), second.begin(), second.end());
  bytes.insert(bytes.end(), third.begin(), third.end());
  std::string error;
  ASSERT_TRUE(server_->writeAll(bytes, error)) << error;

  const wire::Frame ping = readTlsFrame(*client_, 262144);
  EXPECT_TRUE(ping.is(MessageType::Ping));
  EXPECT_EQ(ping.payload, stamp);
  // The same read through wire::readFrame and the default tlsReadExact directly, with a different
  // payload limit.
  const wire::Frame audio = wire::readFrame(tlsReadExact(*client_), 524288);
  EXPECT_TRUE(audio.is(MessageType::AudioFrame));
  EXPECT_EQ(audio.payload, big);
  const wire::Frame reset = readTlsFrame(*client_, 262144);
  EXPECT_TRUE(reset.is(MessageType::InputReset));
  EXPECT_TRUE(reset.payload.empty());
}

TEST_F(TlsFrameReaderTest, AnEndedReadRaisesTheStreamsTextOrTheCallersClosedText) {
  struct Case {
    const char* name;
    // Bytes the server sends under TLS before the end (a frame cut short, or nothing).
    std::size_t sentBytesOfAPing;
    std::function<void(TlsFrameReaderTest&)> end;
    const char* closedText;  // null: the default
    std::string expected;
  };
  // Closing our side leaves an empty stream text, so the default or the caller's closedText
  // appears; dropping the server yields the stream's own text, which a given closedText does not
  // replace.
  const Case cases[] = {
      {"closed by our side", 0, [](TlsFrameReaderTest& t) { t.client_->close(); }, nullptr,
       "Peer disconnected"},
      {"closed by our side inside a frame", 11, [](TlsFrameReaderTest& t) { t.client_->close(); },
       nullptr, "Peer disconnected"},
      {"closed, with the audio channel's text", 0,
       [](TlsFrameReaderTest& t) { t.client_->close(); }, "Audio channel failed",
       "Audio channel failed"},
      // The stream's own text is not replaced.
      {"peer's socket gone", 0, [](TlsFrameReaderTest& t) { t.server_.reset(); }, nullptr,
       "TLS peer closed the connection"},
      {"peer's socket gone inside a frame", 11, [](TlsFrameReaderTest& t) { t.server_.reset(); },
       "Audio channel failed", "TLS peer closed the connection"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Every case gets a fresh connection pair, replacing the previous one.
    connect();
    ASSERT_TRUE(server_ && client_);
    const std::vector<std::uint8_t> ping =
        wire::encode(MessageType::Ping, std::vector<std::uint8_t>(8, 1));
    std::string error;
    if (c.sentBytesOfAPing > 0) {
      // Only the first 11 bytes of the ping are sent, so the frame's remaining bytes never arrive.
      ASSERT_TRUE(server_->writeAll(std::span(ping).first(c.sentBytesOfAPing), error)) << error;
      // The cut frame's bytes are taken in before the end, so the end lands inside it.
      std::vector<std::uint8_t> header(wire::kFrameHeaderSize);
      // The header is read outside the frame reader, so the read under test starts in the middle
      // of the frame.
      ASSERT_TRUE(client_->readExact(header, error)) << error;
    }
    // The connection is ended before the read under test starts, so the read fails immediately
    // rather than racing the close.
    c.end(*this);
    EXPECT_EQ(
        testing::errorOf([&] {
          if (c.sentBytesOfAPing > 0) {
            // The rest of the payload.
            std::vector<std::uint8_t> rest(ping.size() - wire::kFrameHeaderSize);
            (c.closedText ? tlsReadExact(*client_, c.closedText) : tlsReadExact(*client_))(rest);
          } else if (c.closedText) {
            readTlsFrame(*client_, 262144, c.closedText);
          } else {
            readTlsFrame(*client_, 262144);
          }
        }),
        c.expected);
    // However the read ended, the client is afterwards reported as closed.
    EXPECT_FALSE(client_->isOpen());
  }
}

// An ended TLS session yields the Closed result with no text, so readTlsFrame falls back to its
// default closedText.
TEST_F(TlsFrameReaderTest, PeerEndingTheTlsSessionIsPeerDisconnected) {
  // OpenSSL's s_client sends a closing alert when its input ends; our server then reads
  // the end of the TLS session, which has no text of its own.
  const testing::PeerCredentials peer =
      testing::makePeerCredentials(dataB_.path(), testing::PeerKeyKind::P256);
  // The OpenSSL client connects first; the accept below then completes the handshake with it using
  // a P-256 certificate.
  const auto client = testing::startOpenSslClient(
      port_, {"-tls1_2", "-cert", peer.certificate.string(), "-key", peer.key.string()});
  client->closeInput();
  std::string error;
  auto connection =
      TlsConnection::acceptTls(Socket(testing::acceptWithin(listener_, 20s)), deviceA_, {}, error);
  ASSERT_TRUE(connection) << error << client->output();
  EXPECT_EQ(testing::errorOf([&] { readTlsFrame(*connection, 262144); }), "Peer disconnected");
}

// Two bare streams without a TlsConnection, as the audio channel uses them; the flag is the only
// way its owner stops a read.
TEST_F(TlsFrameReaderTest, ABareStreamStopsOnItsOwnersFlagWithTheOwnersText) {
  Socket clientSocket(testing::connectLoopback6(port_));
  Socket serverSocket(testing::acceptWithin(listener_, 20s));
  TlsStream server(deviceA_);
  TlsStream client(deviceB_);
  std::string serverError;
  std::string clientError;
  {
    // The inner scope ends with the jthread joining, so serverError is complete before it is
    // checked below.
    std::jthread serverThread([&] { server.start(serverSocket, true, serverError); });
    ASSERT_TRUE(client.start(clientSocket, false, clientError)) << clientError;
  }
  ASSERT_EQ(serverError, "");
  const std::vector<std::uint8_t> frame = wire::encode(MessageType::AudioConfiguration, {});
  ASSERT_TRUE(server.writeAll(frame, serverError)) << serverError;
  std::atomic<bool> keepReading(true);
  EXPECT_TRUE(wire::readFrame(tlsReadExact(client, keepReading, "Audio channel failed"), 524288)
                  .is(MessageType::AudioConfiguration));
  // Once the flag is cleared, readExact fails at the top of its loop without receiving, leaving an
  // empty text, so the caller's closedText is raised.
  keepReading = false;
  EXPECT_EQ(testing::errorOf([&] {
              wire::readFrame(tlsReadExact(client, keepReading, "Audio channel failed"), 524288);
            }),
            "Audio channel failed");
}

}  // namespace
}  // namespace lumaro::remote
