// The control listener's triage between the two namespaces of the test bed: Host mode
// switched off while a connection is being peeked closes that connection, whatever its
// first bytes turn out to be, and the triage serves the next connections once Host mode
// is back on.
#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "net/probe_packet.h"
#include "service/connection_triage.h"
#include "testing/negotiation_fixture.h"

namespace lumaro::remote {
namespace {

using namespace std::chrono_literals;
using testing::eventually;
using testing::Negotiation;

std::vector<std::uint8_t> probeRequest() {
  std::array<std::uint8_t, 16> nonce{};
  nonce.fill(0x42);
  const auto bytes = ProbePacket::request(nonce).encode();
  return {bytes.begin(), bytes.end()};
}

// The first bytes of a TLS ClientHello record: anything but a probe starts TLS.
std::vector<std::uint8_t> tlsStart() { return {0x16, 0x03, 0x01, 0x00, 0xF4, 0x01, 0x00, 0x00}; }

void sendAll(const Socket& socket, const std::vector<std::uint8_t>& bytes) {
  const IoResult sent = socket.sendSome(bytes);
  ASSERT_EQ(sent.status, IoStatus::Ok);
  ASSERT_EQ(sent.bytes, bytes.size());
}

// What the Host sent back before the connection ended: the reply's bytes, "closed"
// when it closed (or reset) the connection without a byte.
std::string answerOf(const Socket& socket) {
  std::array<std::uint8_t, 64> reply{};
  const IoResult got = socket.receiveSome(reply);
  if (got.status == IoStatus::Closed) return "closed";
  if (got.status == IoStatus::Failed && got.error == ECONNRESET) return "closed";
  if (got.status == IoStatus::Ok) return std::to_string(got.bytes) + " bytes";
  return "no answer (" + std::to_string(got.error) + ")";
}

TEST_F(Negotiation, HostModeOffWhileAConnectionIsPeekedClosesIt) {
  const std::uint16_t port = listener_->port();
  std::atomic<bool> hostEnabled = true;
  ConnectionTriage triage(std::move(listener_), ConnectionTriage::Limits{},
                          {[&] { return hostEnabled.load(); }, [] { return false; }}, nullptr);
  const auto connect = [&] {
    Socket socket = connectToHost(port);
    EXPECT_EQ(socket.setTimeouts(20s, true, true), 0);
    return socket;
  };

  struct Case {
    const char* name;
    std::vector<std::uint8_t> first;
  };
  const Case cases[] = {{"a TLS start", tlsStart()}, {"a probe", probeRequest()}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    hostEnabled = true;
    const Socket client = connect();
    // Accepted, and waiting for its first bytes.
    ASSERT_TRUE(eventually([&] { return triage.pending() == 1; }));
    hostEnabled = false;
    sendAll(client, c.first);
    EXPECT_EQ(answerOf(client), "closed");
    EXPECT_TRUE(eventually([&] { return triage.pending() == 0; }));
    EXPECT_FALSE(triage.takeTls(0ms, {}).valid());
  }

  // Host mode on again: a probe is answered and a TLS start handed over.
  hostEnabled = true;
  const Socket prober = connect();
  sendAll(prober, probeRequest());
  EXPECT_EQ(answerOf(prober), "40 bytes");
  const Socket viewer = connect();
  sendAll(viewer, tlsStart());
  EXPECT_TRUE(triage.takeTls(20s, {}).valid());
}

}  // namespace
}  // namespace lumaro::remote
