/*
 * Drives answerProbe over a local stream socket pair. The client end sends whole packets, a few
 * bytes or other bytes, and may shut down or close. Each test checks the admission result and,
 * where it matters, what the client can read back or what is still unread on the host end. Short
 * deadlines are used where giving up is expected. Hour-long deadlines are used where only an early
 * return or the stop token can end the call; std::async with a 20 s wait then makes a stuck
 * responder fail the test instead of hanging it.
 */
#include "net/probe_responder.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <future>
#include <vector>

#include "net/probe_packet.h"
#include "net/socket.h"

namespace lumaro::remote {
namespace {

using namespace std::chrono_literals;

// A connected stream pair standing in for an accepted TCP connection; the responder
// only peeks, reads, writes and waits, which behave alike on both.
struct Pair {
  Socket host;
  Socket client;
  Pair() {
    int fds[2];
    // Only the host end is made non-blocking, the same way the listener hands sockets to the
    // responder.
    EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
    host = Socket(fds[0]);
    client = Socket(fds[1]);
    EXPECT_EQ(host.setNonBlocking(true), 0);
  }
  void send(std::span<const std::uint8_t> bytes) const {
    // MSG_NOSIGNAL makes a send to a closed peer return an error instead of raising SIGPIPE; a
    // short send fails the test.
    ASSERT_EQ(::send(client.native(), bytes.data(), bytes.size(), MSG_NOSIGNAL),
              static_cast<ssize_t>(bytes.size()));
  }
  // What the client can read without waiting (the responder has returned by then).
  std::vector<std::uint8_t> pending() const {
    std::vector<std::uint8_t> bytes(128);
    // MSG_DONTWAIT returns at once; a count of 0 or -1 both yield an empty vector, which marks an
    // unanswered case.
    const ssize_t count = ::recv(client.native(), bytes.data(), bytes.size(), MSG_DONTWAIT);
    bytes.resize(count > 0 ? static_cast<std::size_t>(count) : 0);
    return bytes;
  }
};

// Distinct bytes 0xa0 to 0xaf, so an echoed nonce is compared byte for byte.
std::array<std::uint8_t, 16> nonce() {
  std::array<std::uint8_t, 16> bytes{};
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(0xa0 + i);
  return bytes;
}

TEST(ProbeResponder, AnswersAValidRequestOnlyWhileNoSessionIsActive) {
  const auto request = ProbePacket::request(nonce());
  ProbePacket malformedB = request;
  // Only the last byte of B is nonzero, so the responder has to scan all of field B.
  malformedB.fieldB[15] = 1;
  // A well-formed packet of kind reply: decode() accepts it, but the responder must not answer it.
  ProbePacket replyKind = ProbePacket::replyTo(request);
  struct Case {
    const char* name;
    ProbePacket packet;
    bool sessionActive;
    bool answered;
  } const cases[] = {
      {"valid request", request, false, true},
      {"host busy with a session", request, true, false},
      {"request with nonzero B", malformedB, false, false},
      {"a reply sent as request", replyKind, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Pair pair;
    pair.send(c.packet.encode());
    // Every case returns Close whether answered or not; only the client's pending bytes tell the
    // cases apart.
    const auto admission = answerProbe(pair.host, std::chrono::steady_clock::now() + 3s, {},
                                       [&] { return c.sessionActive; });
    EXPECT_EQ(admission, ProbeAdmission::Close);
    const auto reply = pair.pending();
    if (c.answered) {
      ProbePacket decoded;
      std::string error;
      ASSERT_TRUE(ProbePacket::decode(reply, decoded, error)) << error;
      // A correct answer equals replyTo of the sent packet, with the nonce in field B.
      EXPECT_EQ(decoded, ProbePacket::replyTo(c.packet));
    } else {
      EXPECT_TRUE(reply.empty());
    }
  }
}

TEST(ProbeResponder, TlsRecordIsLeftUnreadForTheHandshake) {
  Pair pair;
  const std::vector<std::uint8_t> clientHello = {0x16, 0x03, 0x01, 0x00, 0x2f, 0x01};
  pair.send(clientHello);
  // An empty sessionActive is allowed, because the responder calls it only when it is set.
  EXPECT_EQ(answerProbe(pair.host, std::chrono::steady_clock::now() + 3s, {}, {}),
            ProbeAdmission::Tls);
  // Reading all six bytes from the host end shows the responder only peeked them.
  std::vector<std::uint8_t> stillThere(clientHello.size());
  ASSERT_EQ(::recv(pair.host.native(), stillThere.data(), stillThere.size(), 0),
            static_cast<ssize_t>(clientHello.size()));
  EXPECT_EQ(stillThere, clientHello);
}

TEST(ProbeResponder, GivesUpWithoutFourBytesOrAFullRequest) {
  struct Case {
    const char* name;
    std::vector<std::uint8_t> bytes;
    bool clientCloses;
  } const cases[] = {
      {"nothing arrives", {}, false},
      {"two bytes, then silence", {'L', 'M'}, false},
      {"magic and part of a request, then the peer leaves", {'L', 'M', 'R', 'P', 1, 1}, true},
      {"peer leaves at once", {}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Pair pair;
    if (!c.bytes.empty()) pair.send(c.bytes);
    // SHUT_WR signals end of stream to the host while the client socket stays open.
    if (c.clientCloses) ::shutdown(pair.client.native(), SHUT_WR);
    // The 200 ms deadline keeps the silent cases short; every case must still end in Close.
    EXPECT_EQ(answerProbe(pair.host, std::chrono::steady_clock::now() + 200ms, {}, {}),
              ProbeAdmission::Close);
  }
}

// A peer that stops sending before 4 bytes arrived can never complete them: the
// responder must drop it at once rather than keep peeking the same bytes (a closed peer
// makes the socket report a hang-up on every wait) until the deadline.
TEST(ProbeResponder, PeerThatLeavesWithFewerThanFourBytesIsDroppedAtOnce) {
  struct Case {
    const char* name;
    std::vector<std::uint8_t> bytes;
    bool fullClose;  // close() instead of shutdown(SHUT_WR)
  } const cases[] = {
      {"two bytes, then the peer closes", {'L', 'M'}, true},
      {"three bytes, then the peer closes", {'L', 'M', 'R'}, true},
      {"two bytes, then the peer stops sending", {'L', 'M'}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Pair pair;
    pair.send(c.bytes);
    if (c.fullClose) {
      // close() drops both directions, unlike the shutdown(SHUT_WR) case.
      pair.client.close();
    } else {
      ::shutdown(pair.client.native(), SHUT_WR);
    }
    // The deadline is far away; the stop is only the test's way out if the responder
    // keeps waiting, so the test ends either way.
    std::stop_source stop;
    // Runs on another thread, so a responder that keeps peeking can be detected and then released.
    auto admission = std::async(std::launch::async, [&] {
      return answerProbe(pair.host, std::chrono::steady_clock::now() + 1h, stop.get_token(), {});
    });
    const bool returned = admission.wait_for(20s) == std::future_status::ready;
    // Requested in either outcome, so a still-waiting responder leaves its loop and get() below
    // can complete.
    stop.request_stop();
    EXPECT_TRUE(returned) << "still waiting for bytes that cannot come";
    EXPECT_EQ(admission.get(), ProbeAdmission::Close);
  }
}

TEST(ProbeResponder, BlockingSocketStillEndsAtTheDeadline) {
  Pair pair;
  // Back to blocking: the peek must still not block, so only the 100 ms deadline ends the wait.
  ASSERT_EQ(pair.host.setNonBlocking(false), 0);
  auto admission = std::async(std::launch::async, [&] {
    return answerProbe(pair.host, std::chrono::steady_clock::now() + 100ms, {}, {});
  });
  const bool returned = admission.wait_for(20s) == std::future_status::ready;
  // If the call is stuck, shutting down the client end wakes it so get() returns.
  if (!returned) ::shutdown(pair.client.native(), SHUT_RDWR);
  EXPECT_TRUE(returned) << "the peek blocked beyond the deadline";
  EXPECT_EQ(admission.get(), ProbeAdmission::Close);
}

TEST(ProbeResponder, StopEndsTheWait) {
  Pair pair;
  std::stop_source stop;
  // Stop requested before the call, so peekMagic's loop never runs and the call returns Close
  // without waiting on the one-hour deadline.
  stop.request_stop();
  EXPECT_EQ(answerProbe(pair.host, std::chrono::steady_clock::now() + 1h, stop.get_token(), {}),
            ProbeAdmission::Close);
}

}  // namespace
}  // namespace lumaro::remote
