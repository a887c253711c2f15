/*
 * Tests the Linux Socket wrapper on real loopback TCP connections. Helpers build an IPv6 listener
 * on a kernel-chosen port, or a fully connected listener, client and server trio. Each test checks
 * one behaviour against the kernel, through getsockopt or the wrapper's own queries: IPv6-only
 * sockets, deadlines and stops in accept and waitFor, peeking, the end of the stream, queueing
 * options and failure codes.
 */
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <stop_token>
#include <vector>

#include "base/unique_fd.h"
#include "net/socket.h"

namespace lumaro::remote {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

Ipv6Endpoint loopback(std::uint16_t port) {
  Ipv6Endpoint endpoint;
  // Every byte stays zero except the last, giving ::1; port 0 asks the kernel to pick a free port
  // on bind.
  endpoint.address.bytes[15] = 1;
  endpoint.port = port;
  return endpoint;
}

int intOption(const Socket& socket, int level, int option) {
  // Starts at -1 so a failed getsockopt is not mistaken for a real 0 or 1. EXPECT is used rather
  // than ASSERT because a fatal gtest assertion cannot appear in a function that returns a value.
  int value = -1;
  socklen_t length = sizeof value;
  EXPECT_EQ(::getsockopt(socket.native(), level, option, &value, &length), 0);
  return value;
}

Socket listening(std::uint16_t& port) {
  SocketError error = 0;
  Socket listener = Socket::createTcp6(error);
  EXPECT_EQ(error, 0);
  EXPECT_EQ(listener.bind(loopback(0)), 0);
  EXPECT_EQ(listener.listen(4), 0);
  Ipv6Endpoint local;
  // The listener was bound to port 0, so the port the kernel assigned is known only by reading the
  // local endpoint back.
  EXPECT_EQ(listener.localEndpoint(local), 0);
  EXPECT_EQ(listener.setNonBlocking(true), 0);
  port = local.port;
  return listener;
}

struct Connected {
  Socket listener;
  Socket client;
  Socket server;
  // The order is required: the listener must exist to supply the port, the client connects before
  // accept, and accept then waits up to 5 s for the queued connection.
  Connected() {
    std::uint16_t port = 0;
    listener = listening(port);
    SocketError error = 0;
    client = Socket::createTcp6(error);
    EXPECT_EQ(client.connect(loopback(port)).status, IoStatus::Ok);
    Socket::Accepted accepted = listener.accept(Clock::now() + 5s, {});
    EXPECT_EQ(accepted.status, IoStatus::Ok);
    server = std::move(accepted.socket);
  }
};

TEST(Socket, EverySocketIsIpv6Only) {
  Connected pair;
  for (const Socket* socket : {&pair.listener, &pair.client, &pair.server}) {
    EXPECT_EQ(intOption(*socket, IPPROTO_IPV6, IPV6_V6ONLY), 1);
  }
}

// Without IPV6_V6ONLY a v4-mapped peer (as a hostile AAAA record could name) would take
// the connection onto IPv4. The listener is plain IPv4 on the loopback.
TEST(Socket, V4MappedPeerIsNeverReached) {
  const base::UniqueFd v4(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  ASSERT_TRUE(v4.valid());
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  ASSERT_EQ(::bind(v4.get(), reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(::listen(v4.get(), 1), 0);
  ASSERT_EQ(::getsockname(v4.get(), reinterpret_cast<sockaddr*>(&address), &length), 0);

  Ipv6Endpoint mapped;
  // Bytes 10 and 11 set to 0xff, followed by the IPv4 address in the last four bytes, form the
  // IPv4-mapped IPv6 address of the loopback.
  mapped.address.bytes[10] = 0xff;
  mapped.address.bytes[11] = 0xff;
  std::memcpy(&mapped.address.bytes[12], &address.sin_addr, 4);
  mapped.port = ntohs(address.sin_port);
  SocketError error = 0;
  Socket socket = Socket::createTcp6(error);
  const IoResult connected = socket.connect(mapped);
  // The wrapper's socket is IPv6-only, so connect must fail with a nonzero error rather than reach
  // the IPv4 listener.
  EXPECT_EQ(connected.status, IoStatus::Failed);
  EXPECT_NE(connected.error, 0);
}

TEST(Socket, AcceptEndsAtTheDeadlineOrOnStopAndNamesThePeer) {
  std::uint16_t port = 0;
  const Socket listener = listening(port);
  // No client exists yet, so the 30 ms deadline expires: WouldBlock, a TimedOut wait and no
  // socket.
  Socket::Accepted none = listener.accept(Clock::now() + 30ms, {}, 10ms);
  EXPECT_EQ(none.status, IoStatus::WouldBlock);
  EXPECT_EQ(none.wait, WaitStatus::TimedOut);
  EXPECT_FALSE(none.socket.valid());

  std::stop_source stop;
  // The stop is requested before the call, so the one-hour deadline never matters and the wait
  // returns Cancelled.
  stop.request_stop();
  none = listener.accept(Clock::now() + 1h, stop.get_token());
  EXPECT_EQ(none.wait, WaitStatus::Cancelled);

  SocketError error = 0;
  Socket client = Socket::createTcp6(error);
  ASSERT_EQ(client.connect(loopback(port)).status, IoStatus::Ok);
  Ipv6Endpoint clientLocal;
  ASSERT_EQ(client.localEndpoint(clientLocal), 0);
  Socket::Accepted accepted = listener.accept(Clock::now() + 5s, {});
  ASSERT_EQ(accepted.status, IoStatus::Ok);
  // The peer recorded by accept and the peer queried from the new socket must both equal the
  // client's own local endpoint.
  EXPECT_EQ(accepted.peer, clientLocal);
  Ipv6Endpoint peer;
  ASSERT_EQ(accepted.socket.peerEndpoint(peer), 0);
  EXPECT_EQ(peer, clientLocal);
}

TEST(Socket, SendReceiveAndTheEndOfTheStream) {
  Connected pair;
  const std::vector<std::uint8_t> bytes = {1, 2, 3};
  EXPECT_EQ(pair.client.sendSome(bytes).bytes, 3u);
  ASSERT_EQ(pair.server.waitFor(SocketEvent::Readable, Clock::now() + 5s, {}).status,
            WaitStatus::Ready);
  std::vector<std::uint8_t> peeked(3);
  // Peeks into a buffer of exactly 3 bytes; queuedReceiveBytes then shows the data is still in the
  // kernel queue.
  EXPECT_EQ(pair.server.peekAvailable(peeked).bytes, 3u);
  std::size_t queued = 0;
  ASSERT_EQ(pair.server.queuedReceiveBytes(queued), 0);
  EXPECT_EQ(queued, 3u) << "peeking consumes nothing";
  std::vector<std::uint8_t> received(8);
  const IoResult got = pair.server.receiveSome(received);
  EXPECT_EQ(got.status, IoStatus::Ok);
  EXPECT_EQ(got.bytes, 3u);

  // All 3 bytes were consumed above, so a receive finds nothing and reports WouldBlock with the
  // platform error set.
  const IoResult nothing = pair.server.receiveAvailable(received);
  EXPECT_EQ(nothing.status, IoStatus::WouldBlock);
  EXPECT_NE(nothing.error, 0);
  EXPECT_EQ(pair.server.waitFor(SocketEvent::Readable, Clock::now() + 20ms, {}, 5ms).status,
            WaitStatus::TimedOut);

  // Once the client shuts down both directions, the server sees the peer finish, and a receive
  // then reports Closed instead of WouldBlock.
  pair.client.shutdownBoth();
  ASSERT_EQ(pair.server.waitFor(SocketEvent::PeerFinished, Clock::now() + 5s, {}).status,
            WaitStatus::Ready);
  EXPECT_EQ(pair.server.receiveSome(received).status, IoStatus::Closed);
}

TEST(Socket, AWaitEndsOnTheEventTheDeadlineAStopOrAClosedChannel) {
  struct Case {
    const char* name;
    bool dataWaiting;
    bool stopped;
    bool keepWaiting;
    std::chrono::milliseconds deadline;  // from now
    WaitStatus expected;
  };
  // Waits that cannot end on time are an hour long: the test finishing proves they ended
  // for the reason expected.
  const Case cases[] = {
      {"data waits", true, false, true, 1h, WaitStatus::Ready},
      {"deadline passed", false, false, true, -1ms, WaitStatus::TimedOut},
      {"stopped", false, true, true, 1h, WaitStatus::Cancelled},
      {"channel closed", false, false, false, 1h, WaitStatus::Cancelled},
      {"closed wins over waiting data", true, false, false, 1h, WaitStatus::Cancelled},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Connected pair;
    if (c.dataWaiting) {
      const std::vector<std::uint8_t> bytes = {1};
      ASSERT_EQ(pair.client.sendSome(bytes).bytes, 1u);
    }
    std::stop_source stop;
    if (c.stopped) stop.request_stop();
    // A cleared keepWaiting ends the wait as Cancelled, and the last case shows that it wins over
    // a readable socket.
    const std::atomic<bool> keepWaiting{c.keepWaiting};
    EXPECT_EQ(pair.server
                  .waitFor(SocketEvent::Readable, Clock::now() + c.deadline, stop.get_token(),
                           keepWaiting, 5ms)
                  .status,
              c.expected);
  }
}

TEST(Socket, QueueingOptionsReachTheKernel) {
  Connected pair;
  ASSERT_EQ(pair.server.setNoDelay(true), 0);
  EXPECT_EQ(intOption(pair.server, IPPROTO_TCP, TCP_NODELAY), 1);
  ASSERT_EQ(pair.server.setNotSentLowWatermark(65536), 0);
  std::uint32_t lowWatermark = 0;
  ASSERT_EQ(pair.server.notSentLowWatermark(lowWatermark), 0);
  EXPECT_EQ(lowWatermark, 65536u);
  ASSERT_EQ(pair.client.setReceiveBufferSize(100000), 0);
  int receiveBuffer = 0;
  ASSERT_EQ(pair.client.receiveBufferSize(receiveBuffer), 0);
  EXPECT_EQ(receiveBuffer, 200000) << "the kernel doubles the request for its bookkeeping";
  // Starts at 99 so a reported 0 must come from the query: a fresh connection has nothing queued
  // and unsent.
  std::size_t unsent = 99;
  ASSERT_EQ(pair.server.unsentBytes(unsent), 0);
  EXPECT_EQ(unsent, 0u);
}

TEST(Socket, FailuresReportThePlatformNumber) {
  Socket closed;
  EXPECT_NE(closed.setNoDelay(true), 0);
  Ipv6Endpoint endpoint;
  EXPECT_NE(closed.localEndpoint(endpoint), 0);
  SocketError error = 0;
  Socket socket = Socket::createTcp6(error);
  // Index 0 and an index that no interface has are both rejected. pinnedInterface afterwards still
  // reports 0, overwriting the 7 placed in it.
  EXPECT_NE(socket.pinToInterface(0), 0);
  EXPECT_NE(socket.pinToInterface(999999), 0);
  std::uint32_t pinned = 7;
  EXPECT_EQ(socket.pinnedInterface(pinned), 0);
  EXPECT_EQ(pinned, 0u);
}

}  // namespace
}  // namespace lumaro::remote
