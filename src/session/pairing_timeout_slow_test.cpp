// Nobody answers the pairing question: the pairing watcher ends the session after its
// 120 seconds, while the Host (scripted) still waits for the Viewer's answer.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <optional>
#include <thread>

#include "session/session_thread.h"
#include "testing/negotiation_fixture.h"

namespace lumaro::remote {
namespace {

using namespace std::chrono_literals;
using testing::kHostId;
using testing::kViewerId;
using testing::Negotiation;
using testing::NetnsTestBed;

TEST_F(Negotiation, AnUnansweredPairingQuestionEndsTheSessionAfter120Seconds) {
  std::jthread host([&](std::stop_token stop) {
    try {
      std::string error;
      auto connection = TlsConnection::acceptTls(acceptOne(), hostIdentity_, stop, error);
      if (!connection) return;
      testing::receive(*connection, wire::MessageType::ClientHello);
      VideoOffer offer;
      offer.port = 5000;
      testing::send(*connection, wire::MessageType::ServerHello,
                    writeHostVideoOffer(
                        wire::beginHelloDocument(kHostId, "Host", wire::kCapabilityViewAndControl),
                        offer, false, "\"audioEnabled\":false"));
      // Waits for a proof that never comes, until the Viewer hangs up. Not with a read:
      // a read gives up after its own limit, and a Host that closes the connection then
      // would end the question early (as a peer that gives up does).
      connection->socket().waitFor(SocketEvent::PeerFinished,
                                   std::chrono::steady_clock::now() + 200s, stop);
    } catch (const std::exception&) {
    }
  });

  const ReachableDevice device = listeningHost();
  auto session = std::make_shared<ViewerSession>(
      1, config(kViewerId, "Viewer", viewerDir_, kHostId, hostKey_, false), device, true);
  std::optional<SessionThread> thread;
  bed_->runIn(NetnsTestBed::Device::B, [&] { thread.emplace(session); });

  ASSERT_TRUE(testing::eventually([&] { return session->statusCopy().pairing.has_value(); }));
  const auto asked = std::chrono::steady_clock::now();
  EXPECT_EQ(session->statusCopy().status, "Compare pairing code on both devices");
  ASSERT_TRUE(testing::eventually([&] { return session->finished(); }, 150s));
  const auto waited = std::chrono::steady_clock::now() - asked;
  EXPECT_EQ(session->statusCopy().status, "Pairing timed out (120 seconds)");
  EXPECT_FALSE(session->statusCopy().pairing.has_value());
  EXPECT_GE(waited, 119s);
  thread->join();
}

}  // namespace
}  // namespace lumaro::remote
