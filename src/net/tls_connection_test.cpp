/*
 * Tests TlsConnection and TlsStream over real loopback IPv6 TCP connections between two devices,
 * each with its own identity in its own temporary data directory. connect() runs the server's
 * handshake on a second thread while the calling thread runs the client's, because neither
 * handshake can finish without the other. The tests then exercise reads, writes, closes, stops and
 * moves on the resulting pair. Two helpers time actions against the kernel: waitQueued polls
 * FIONREAD until chosen bytes are queued, and waitUntilSleeping reads the thread's /proc stat line
 * so that a close or stop lands while the reader is really blocked in a receive.
 */
#include "net/tls_connection.h"

#include <gtest/gtest.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <numeric>
#include <thread>
#include <vector>

#include "testing/tcp_sockets.h"
#include "testing/tls_peers.h"

namespace lumaro::remote {
namespace {

using namespace std::chrono_literals;

// Two devices, each with its own data directory, and a loopback listener.
class TlsConnectionTest : public ::testing::Test {
 protected:
  // Either handle stays empty when its setup failed; its error text then says why.
  struct Pair {
    std::optional<TlsConnection> server;
    std::optional<TlsConnection> client;
    std::string serverError;
    std::string clientError;
  };

  // Only the listener is closed here; each test closes any raw descriptors it makes.
  ~TlsConnectionTest() override { testing::closeSocket(listener_); }

  // serverDevice accepts, clientDevice connects; both handshakes run at once.
  Pair connect(const IdentityLocation& serverDevice, const IdentityLocation& clientDevice) {
    Pair pair;
    // pair is captured by reference, so the server thread writes its result straight into the
    // object this function returns.
    std::jthread serverThread([&] {
      const int fd = testing::acceptWithin(listener_, 20s);
      pair.server = TlsConnection::acceptTls(Socket(fd), serverDevice, {}, pair.serverError);
    });
    // Only the client gets a log callback, so logLines_ can only ever hold client-side lines.
    pair.client = TlsConnection::startClient(
        Socket(testing::connectLoopback6(port_)), clientDevice,
        [this](const std::string& line) { logLines_.push_back(line); }, {}, pair.clientError);
    // The explicit join is needed: `return pair` may copy or move pair before local destructors
    // run, and without the join that copy could race with the server thread still writing
    // pair.server.
    serverThread.join();
    return pair;
  }

  Pair connectOrFail() {
    Pair pair = connect(deviceA_, deviceB_);
    // EXPECT rather than ASSERT, because ASSERT cannot stop a helper that returns a value; callers
    // check both handles again with ASSERT.
    EXPECT_TRUE(pair.server) << pair.serverError;
    EXPECT_TRUE(pair.client) << pair.clientError;
    return pair;
  }

  static std::vector<std::uint8_t> pattern(std::size_t size, std::uint8_t seed) {
    std::vector<std::uint8_t> bytes(size);
    // iota on uint8_t wraps at 256; for example, seed 7 gives 7, 8, ..., 255, 0, 1, ..., so a
    // shifted or reordered chunk fails the comparison.
    std::iota(bytes.begin(), bytes.end(), seed);
    return bytes;
  }

  // Waits until the socket has at least `bytes` unread bytes queued.
  static bool waitQueued(int socket, int bytes) {
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    int queued = 0;
    while (std::chrono::steady_clock::now() < deadline) {
      // A failed ioctl does not end the wait; it just counts as not enough bytes yet.
      if (::ioctl(socket, FIONREAD, &queued) == 0 && queued >= bytes) {
        return true;
      }
      std::this_thread::yield();
    }
    return false;
  }

  // Waits until the thread (once it announced its id) sleeps in the kernel.
  static bool waitUntilSleeping(const std::atomic<pid_t>& thread) {
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (std::chrono::steady_clock::now() < deadline) {
      if (thread != 0) {
        // The stat line reads "tid (name) state ...", and the name itself may contain ')', so the
        // state letter is found two characters after the last ')'; 'S' is an interruptible sleep,
        // such as a blocking recv.
        std::ifstream stat("/proc/self/task/" + std::to_string(thread) + "/stat");
        std::string line;
        std::getline(stat, line);
        const std::size_t close = line.rfind(')');
        if (close != std::string::npos && close + 2 < line.size() && line[close + 2] == 'S') {
          return true;
        }
      }
      std::this_thread::yield();
    }
    return false;
  }

  testing::TempDirectory dataA_;
  testing::TempDirectory dataB_;
  IdentityLocation deviceA_{dataA_.path(), "v1"};
  IdentityLocation deviceB_{dataB_.path(), "v1"};
  // port_ is declared before listener_ so it is already initialised when listenLoopback6 fills it
  // through its reference parameter.
  std::uint16_t port_ = 0;
  int listener_ = testing::listenLoopback6(port_);
  // Filled by the client's log callback in connect(); tests clear it before each connection they
  // inspect.
  std::vector<std::string> logLines_;
};

TEST_F(TlsConnectionTest, BothDirectionsAuthenticateBothDevices) {
  const KeyHash hashA = localKeyHash(deviceA_);
  const KeyHash hashB = localKeyHash(deviceB_);
  struct Case {
    const char* name;
    IdentityLocation server;
    IdentityLocation client;
    KeyHash serverHash;
    KeyHash clientHash;
  };
  // Each device takes both roles, and each side must see the other's key hash, which shows that
  // both sides authenticate.
  const Case cases[] = {{"A serves B", deviceA_, deviceB_, hashA, hashB},
                        {"B serves A", deviceB_, deviceA_, hashB, hashA}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // logLines_ gathers lines across connections, so it is cleared per case to hold exactly this
    // handshake's line.
    logLines_.clear();
    Pair pair = connect(c.server, c.client);
    ASSERT_TRUE(pair.server) << pair.serverError;
    ASSERT_TRUE(pair.client) << pair.clientError;
    EXPECT_EQ(pair.server->peerKeyHash(), c.clientHash);
    EXPECT_EQ(pair.client->peerKeyHash(), c.serverHash);
    EXPECT_EQ(logLines_, std::vector<std::string>{
                             "TLS 1.2 mutual-auth handshake completed role=client peerKey=" +
                             keyHashPrefixHex(c.serverHash)});

    const std::vector<std::uint8_t> request = pattern(1000, 1);
    // 70000 bytes are more than four 16 KiB records, so the answer crosses several records while
    // the 1000-byte request fits in one.
    const std::vector<std::uint8_t> answer = pattern(70000, 7);
    std::string error;
    ASSERT_TRUE(pair.client->writeAll(request, error)) << error;
    std::vector<std::uint8_t> received(request.size());
    ASSERT_TRUE(pair.server->readExact(received, error)) << error;
    EXPECT_EQ(received, request);
    ASSERT_TRUE(pair.server->writeAll(answer, error)) << error;
    received.assign(answer.size(), 0);
    ASSERT_TRUE(pair.client->readExact(received, error)) << error;
    EXPECT_EQ(received, answer);
  }
  // One identity per device, however many connections.
  EXPECT_EQ(localKeyHash(deviceA_), hashA);
}

// A Ping or a key press is one small record: with Nagle on, the second of two written
// back to back waits for the peer's delayed acknowledgement.
TEST_F(TlsConnectionTest, NeitherEndHoldsSmallWritesBack) {
  Pair pair = connectOrFail();
  ASSERT_TRUE(pair.server && pair.client);
  // Exactly the two ends of this pair are connected; the listener is not counted.
  EXPECT_EQ(testing::connectedTcpSocketCount(), 2);
  EXPECT_EQ(testing::connectedTcpSocketsWithNagle(), std::vector<int>{});
}

TEST_F(TlsConnectionTest, TwoRecordsInOneReceiveAreBothDelivered) {
  Pair pair = connectOrFail();
  ASSERT_TRUE(pair.client && pair.server);
  const std::vector<std::uint8_t> first = pattern(100, 1);
  const std::vector<std::uint8_t> second = pattern(200, 2);
  std::string error;
  ASSERT_TRUE(pair.client->writeAll(first, error)) << error;
  ASSERT_TRUE(pair.client->writeAll(second, error)) << error;
  // Both records (5-byte header, 8-byte nonce, 16-byte tag each) wait in the socket
  // before the first receive, so one 16 KiB receive takes both.
  ASSERT_TRUE(waitQueued(pair.server->socket().native(), 100 + 200 + 2 * 29));
  std::vector<std::uint8_t> received(first.size());
  ASSERT_TRUE(pair.server->readExact(received, error)) << error;
  EXPECT_EQ(received, first);
  int queued = -1;
  // Nothing left in the kernel after the first read means one receive took both records, and the
  // second read is served from what the stream already holds.
  ASSERT_EQ(::ioctl(pair.server->socket().native(), FIONREAD, &queued), 0);
  EXPECT_EQ(queued, 0);
  received.assign(second.size(), 0);
  ASSERT_TRUE(pair.server->readExact(received, error)) << error;
  EXPECT_EQ(received, second);
}

TEST_F(TlsConnectionTest, RecordSplitAcrossReceivesIsDeliveredOnceComplete) {
  Pair pair = connectOrFail();
  ASSERT_TRUE(pair.client && pair.server);
  // A full 16 KiB record is larger than the 16 KiB receive scratch, so it always takes
  // more than one receive; the odd tail makes a second, short record.
  const std::vector<std::uint8_t> data = pattern(16384 + 333, 3);
  std::string error;
  ASSERT_TRUE(pair.client->writeAll(data, error)) << error;
  ASSERT_TRUE(waitQueued(pair.server->socket().native(), static_cast<int>(data.size()) + 2 * 29));
  std::vector<std::uint8_t> received(data.size());
  ASSERT_TRUE(pair.server->readExact(received, error)) << error;
  EXPECT_EQ(received, data);
}

TEST_F(TlsConnectionTest, OneReaderAndOneWriterAtOnceInBothDirections) {
  Pair pair = connectOrFail();
  ASSERT_TRUE(pair.client && pair.server);
  // 1 MiB per direction, written as 16 chunks of 65536 bytes by a writer thread per pump.
  const std::vector<std::uint8_t> data = pattern(1 << 20, 5);
  auto pump = [&](TlsConnection& writer, TlsConnection& reader, bool& ok) {
    std::jthread writing([&] {
      std::string error;
      for (std::size_t offset = 0; offset < data.size(); offset += 65536) {
        if (!writer.writeAll(std::span(data).subspan(offset, 65536), error)) {
          ADD_FAILURE() << error;
          return;
        }
      }
    });
    std::vector<std::uint8_t> received(data.size());
    std::string error;
    // The reader runs on the pump's own thread while its writer runs on another, so each
    // connection has one reader and one writer at a time.
    ok = reader.readExact(received, error) && received == data;
  };
  bool toServer = false;
  bool toClient = false;
  {
    // Both pumps run at once, so each connection reads and writes concurrently; leaving the block
    // joins both.
    std::jthread a([&] { pump(*pair.client, *pair.server, toServer); });
    std::jthread b([&] { pump(*pair.server, *pair.client, toClient); });
  }
  EXPECT_TRUE(toServer);
  EXPECT_TRUE(toClient);
}

TEST_F(TlsConnectionTest, CloseFromAnotherThreadEndsABlockedReadWithoutText) {
  Pair pair = connectOrFail();
  ASSERT_TRUE(pair.client && pair.server);
  std::string error = "unset";
  bool result = true;
  std::atomic<pid_t> readerThread{0};
  std::jthread reader([&] {
    // The id is published before the read so that waitUntilSleeping can tell when this thread
    // sleeps in the kernel.
    readerThread = static_cast<pid_t>(::gettid());
    std::vector<std::uint8_t> buffer(10);
    result = pair.server->readExact(buffer, error);
  });
  // Nothing arrives, so the reader ends up asleep in its receive; close it then.
  ASSERT_TRUE(waitUntilSleeping(readerThread));
  // close() shuts the socket down under the blocked receive; the read then fails with an empty
  // text, which means closed rather than failed.
  pair.server->close();
  reader.join();
  EXPECT_FALSE(result);
  EXPECT_EQ(error, "");
  EXPECT_FALSE(pair.server->isOpen());
  // A write after close fails at the open flag check before touching the stream.
  EXPECT_FALSE(pair.server->writeAll(pattern(1, 0), error));
}

TEST_F(TlsConnectionTest, PeerGoneMakesReadFailAndClosesTheHandle) {
  Pair pair = connectOrFail();
  ASSERT_TRUE(pair.client && pair.server);
  // Destroying the server handle shuts down and closes its socket, so the client's receive sees
  // the stream end.
  pair.server.reset();
  std::vector<std::uint8_t> buffer(10);
  std::string error;
  EXPECT_FALSE(pair.client->readExact(buffer, error));
  EXPECT_EQ(error, "TLS peer closed the connection");
  EXPECT_FALSE(pair.client->isOpen());
}

TEST_F(TlsConnectionTest, GarbageInsteadOfARecordIsRefused) {
  Pair pair = connectOrFail();
  ASSERT_TRUE(pair.client && pair.server);
  // 256 KiB of bytes that are no TLS record, written under the server's TLS layer.
  std::vector<std::uint8_t> garbage(262144, 0xA5);
  std::jthread writer([&] {
    ::send(pair.server->socket().native(), garbage.data(), garbage.size(), MSG_NOSIGNAL);
  });
  std::vector<std::uint8_t> buffer(10);
  std::string error;
  EXPECT_FALSE(pair.client->readExact(buffer, error));
  // The client's failed read also shuts down its socket, so the client handle is no longer open.
  EXPECT_TRUE(error.starts_with("decrypt TLS record failed (0x")) << error;
  EXPECT_FALSE(pair.client->isOpen());
  pair.client.reset();  // unblocks the writer
}

TEST_F(TlsConnectionTest, GarbageInsteadOfAHandshakeIsRefused) {
  // A hostile server sends 256 KiB of non-TLS bytes, half-closes, and drains until the client ends
  // the connection, so the client's handshake reads garbage instead of a reset.
  std::jthread hostile([&] {
    const int fd = testing::acceptWithin(listener_, 20s);
    std::vector<std::uint8_t> garbage(262144);
    std::iota(garbage.begin(), garbage.end(), 0);
    ::send(fd, garbage.data(), garbage.size(), MSG_NOSIGNAL);
    ::shutdown(fd, SHUT_WR);
    char drain[4096];
    // Draining the client's handshake data keeps the client from blocking on a full send buffer;
    // recv returns 0 or less once the client closes.
    while (::recv(fd, drain, sizeof drain, 0) > 0) {
    }
    testing::closeSocket(fd);
  });
  std::string error;
  const auto client =
      TlsConnection::startClient(Socket(testing::connectLoopback6(port_)), deviceB_, {}, {}, error);
  EXPECT_FALSE(client);
  EXPECT_TRUE(error.starts_with("TLS client handshake failed (0x")) << error;
}

TEST_F(TlsConnectionTest, StopBeforeStartFailsWithoutText) {
  std::stop_source stop;
  // Requested before the call, so start returns before any handshake; the peer just accepts and
  // closes.
  stop.request_stop();
  std::jthread peer([&] { testing::closeSocket(testing::acceptWithin(listener_, 20s)); });
  std::string error = "unset";
  EXPECT_FALSE(TlsConnection::acceptTls(Socket(testing::connectLoopback6(port_)), deviceA_,
                                        stop.get_token(), error));
  // start clears error first, so "unset" becoming empty proves the call reached it.
  EXPECT_EQ(error, "");
}

TEST_F(TlsConnectionTest, StopDuringHandshakeEndsItWithoutText) {
  std::stop_source stop;
  int silentPeer = -1;
  // The peer accepts and then never sends, so the client handshake can only end by the stop.
  std::jthread peer([&] { silentPeer = testing::acceptWithin(listener_, 20s); });
  std::jthread stopper([&] {
    // The handshake is under way once the peer has its connection; stop it then.
    peer.join();
    stop.request_stop();
  });
  std::string error = "unset";
  EXPECT_FALSE(TlsConnection::startClient(Socket(testing::connectLoopback6(port_)), deviceB_, {},
                                          stop.get_token(), error));
  EXPECT_EQ(error, "");
  stopper.join();
  testing::closeSocket(silentPeer);
}

TEST_F(TlsConnectionTest, StopAsTheHandshakeCompletesEndsTheSetupWithoutText) {
  // The stop arrives after the peer was accepted but before the setup handed out the
  // connection; its callback has already shut the socket down, so no connection may be
  // returned as if it were usable.
  std::stop_source stop;
  std::optional<TlsConnection> server;
  std::string serverError;
  std::jthread serverThread([&] {
    server = TlsConnection::acceptTls(Socket(testing::acceptWithin(listener_, 20s)), deviceA_, {},
                                      serverError);
  });
  std::string error = "unset";
  auto client = TlsConnection::startClient(
      Socket(testing::connectLoopback6(port_)), deviceB_,
      [&stop](const std::string&) { stop.request_stop(); }, stop.get_token(), error);
  // Whatever the server ends with is not checked; only the stopped client must fail without text.
  serverThread.join();
  EXPECT_FALSE(client);
  EXPECT_EQ(error, "");
}

TEST_F(TlsConnectionTest, StopCallbackClosesTheConnectionAfterItMoved) {
  Pair pair = connectOrFail();
  ASSERT_TRUE(pair.client && pair.server);
  std::stop_source stop;
  // The handle the callback was made from lives on the heap and is freed after the move,
  // so a callback that kept a pointer to it would read freed memory.
  auto first = std::make_unique<TlsConnection>(std::move(*pair.server));
  // The Closer holds a shared pointer to the connection's Shutter, not to the handle, so it stays
  // valid after the handle moves or is freed.
  const std::stop_callback onStop(stop.get_token(), first->closer());
  TlsConnection moved = std::move(*first);
  first.reset();

  std::string error = "unset";
  bool result = true;
  std::atomic<pid_t> readerThread{0};
  std::jthread reader([&] {
    readerThread = static_cast<pid_t>(::gettid());
    std::vector<std::uint8_t> buffer(10);
    result = moved.readExact(buffer, error);
  });
  ASSERT_TRUE(waitUntilSleeping(readerThread));
  // The stop comes from another thread, which runs the callback there while the reader stays
  // blocked in the moved handle's receive.
  std::jthread([&] { stop.request_stop(); }).join();
  reader.join();
  EXPECT_FALSE(result);
  EXPECT_EQ(error, "");
  EXPECT_FALSE(moved.isOpen());
}

TEST_F(TlsConnectionTest, StopAfterTheConnectionIsGoneLeavesItsSocketNumberAlone) {
  Pair pair = connectOrFail();
  ASSERT_TRUE(pair.client && pair.server);
  std::stop_source stop;
  const std::stop_callback onStop(stop.get_token(), pair.server->closer());
  // The stop callback will run only after this number has been given to another socket.
  const int number = pair.server->socket().native();
  // Made before the connection closes its socket, so neither end takes that number.
  int other[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, other), 0);
  // The connection's destruction calls forget() on its Shutter before the socket is closed, so the
  // later stop finds no socket to shut down.
  pair.server.reset();
  // Someone else now holds the closed connection's socket number.
  ASSERT_EQ(::dup2(other[0], number), number);
  stop.request_stop();
  TlsConnection::Closer{}();  // an empty closer, as a moved-from handle gives, does nothing
  char byte = 'x';
  ASSERT_EQ(::send(other[1], &byte, 1, MSG_NOSIGNAL), 1);
  byte = 0;
  // The byte still arrives through the number, proving that neither the stop nor the empty closer
  // shut that socket down.
  EXPECT_EQ(::recv(number, &byte, 1, 0), 1);
  EXPECT_EQ(byte, 'x');
  testing::closeSocket(number);
  testing::closeSocket(other[0]);
  testing::closeSocket(other[1]);
}

TEST_F(TlsConnectionTest, MovedFromHandleIsClosedAndSafe) {
  Pair pair = connectOrFail();
  ASSERT_TRUE(pair.client && pair.server);
  const KeyHash peer = pair.client->peerKeyHash();
  TlsConnection moved = std::move(*pair.client);
  EXPECT_EQ(moved.peerKeyHash(), peer);
  TlsConnection& empty = *pair.client;
  EXPECT_FALSE(empty.isOpen());
  EXPECT_FALSE(empty.socket().valid());
  // A moved-from handle has no state, so peerKeyHash returns the shared all-zero value.
  EXPECT_EQ(empty.peerKeyHash(), KeyHash{});
  std::string error;
  std::vector<std::uint8_t> one(1);
  // The read and write refusals differ in text because readExact and writeAll each check for
  // missing state with their own message.
  EXPECT_FALSE(empty.readExact(one, error));
  EXPECT_EQ(error, "TLS stream is not readable");
  EXPECT_FALSE(empty.writeAll(one, error));
  EXPECT_EQ(error, "TLS stream is not writable");
  // close() on an empty handle does nothing, and the moved-to handle keeps its own open flag.
  empty.close();
  EXPECT_TRUE(moved.isOpen());
}

TEST_F(TlsConnectionTest, ReceiveTimeoutBounds) {
  Pair pair = connectOrFail();
  ASSERT_TRUE(pair.client && pair.server);
  struct Case {
    int milliseconds;
    bool accepted;
  };
  for (const Case c : {Case{0, false}, Case{1, true}, Case{120000, true}, Case{120001, false},
                       Case{-5, false}, Case{15000, true}}) {
    SCOPED_TRACE(c.milliseconds);
    std::string error;
    EXPECT_EQ(pair.client->setReceiveTimeout(c.milliseconds, error), c.accepted);
    // An out-of-range value gives the same text as a closed handle. error is fresh each pass, so
    // an accepted value must leave it empty.
    EXPECT_EQ(error, c.accepted ? ""
                                : "TLS receive timeout must be 1..120000 milliseconds on a "
                                  "ready stream");
  }
}

TEST_F(TlsConnectionTest, ReceiveTimeoutEndsAQuietRead) {
  Pair pair = connectOrFail();
  ASSERT_TRUE(pair.client && pair.server);
  std::string error;
  // With a 1 ms receive timeout and nothing sent, the blocking receive expires; errno 11 is EAGAIN
  // on Linux, which SO_RCVTIMEO reports on expiry.
  ASSERT_TRUE(pair.client->setReceiveTimeout(1, error)) << error;
  std::vector<std::uint8_t> buffer(1);
  EXPECT_FALSE(pair.client->readExact(buffer, error));
  EXPECT_EQ(error, "TLS socket receive failed (errno=11)");
}

// The stream alone, over sockets the test owns.
class TlsStreamTest : public TlsConnectionTest {};

// Uses TlsStream directly, before and after start: it refuses to work unstarted, refuses a second
// start, handles null buffers, and breaks on a cleared flag.
TEST_F(TlsStreamTest, ReadsAndWritesIntoNoBufferAndDoubleStart) {
  Socket clientSocket(testing::connectLoopback6(port_));
  Socket serverSocket(testing::acceptWithin(listener_, 20s));
  TlsStream server(deviceA_);
  TlsStream client(deviceB_);
  std::string serverError;
  std::string clientError;
  std::string error;
  std::vector<std::uint8_t> one(1);
  // A temporary flag binds to the const reference parameter; the read fails on the unstarted
  // stream before using it.
  EXPECT_FALSE(client.readExact(one, std::atomic<bool>(true), error));
  EXPECT_EQ(error, "TLS stream is not readable");
  EXPECT_FALSE(client.writeAll(one, error));
  EXPECT_EQ(error, "TLS stream is not writable");
  EXPECT_FALSE(client.setReceiveTimeout(1000, error));
  {
    // The server handshake runs on its own thread; the enclosing block joins it before serverError
    // is checked.
    std::jthread serverThread([&] { EXPECT_TRUE(server.start(serverSocket, true, serverError)); });
    EXPECT_TRUE(client.start(clientSocket, false, clientError)) << clientError;
  }
  EXPECT_EQ(serverError, "");
  EXPECT_FALSE(client.start(clientSocket, false, error));
  EXPECT_EQ(error, "TLS stream cannot be initialized twice");

  const std::atomic<bool> keepReading(true);
  // A null buffer with zero length is accepted as an empty read or write, but with a nonzero
  // length it is refused.
  EXPECT_TRUE(client.readExact(nullptr, 0, keepReading, error)) << error;
  EXPECT_TRUE(client.writeAll(nullptr, 0, error)) << error;
  EXPECT_FALSE(client.readExact(nullptr, 1, keepReading, error));
  EXPECT_EQ(error, "TLS stream is not readable");
  // A refused null buffer leaves the stream working; only the cleared flag below breaks it.
  EXPECT_TRUE(client.broken() == false);
  EXPECT_FALSE(client.writeAll(nullptr, 1, error));
  EXPECT_EQ(error, "TLS stream is not writable");

  // A cleared flag stops a read before it waits, with no text, and breaks the stream.
  const std::atomic<bool> stopped(false);
  EXPECT_FALSE(server.readExact(one, stopped, error));
  EXPECT_EQ(error, "");
  EXPECT_TRUE(server.broken());
  EXPECT_FALSE(server.readExact(one, keepReading, error));
  EXPECT_EQ(error, "TLS stream is not readable");
}

}  // namespace
}  // namespace lumaro::remote
