// A Viewer that completes TLS and then trickles its messages one byte at a time, each
// byte well within a read's own limit, cannot hold the Host's one session: the handshake
// up to the pairing question (or up to consent with a paired Viewer) has one deadline.
// The pairing question itself is not bound by it.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "session/session_thread.h"
#include "testing/negotiation_fixture.h"

namespace lumaro::remote {
namespace {

using namespace std::chrono_literals;
using testing::kHostId;
using testing::kViewerId;
using testing::Negotiation;
using testing::NetnsTestBed;

enum class Trickled { ClientHello, ConsentRequest, Nothing };

std::vector<std::uint8_t> frameBytes(wire::MessageType type, const std::string& json) {
  return wire::encode(
      wire::Frame{wire::typeCode(type), 0, std::vector<std::uint8_t>(json.begin(), json.end())});
}

// Sends the frame one byte a second, until it is out, the connection fails or stop.
void trickle(TlsConnection& connection, const std::vector<std::uint8_t>& bytes,
             std::stop_token stop) {
  for (const std::uint8_t& byte : bytes) {
    std::string error;
    if (stop.stop_requested() || !connection.writeAll(std::span(&byte, 1), error)) return;
    std::this_thread::sleep_for(1s);
  }
}

TEST_F(Negotiation, TheHandshakeBeforeTheQuestionOrConsentHasOneDeadline) {
  struct Case {
    const char* name;
    Trickled trickled;
    bool pinned;
    const char* expected;  // the Host session's last status; "" when it streams
  };
  const Case cases[] = {
      {"trickled ClientHello", Trickled::ClientHello, false, "Handshake timed out (10 seconds)"},
      {"paired, trickled ConsentRequest", Trickled::ConsentRequest, true,
       "Handshake timed out (10 seconds)"},
      {"question answered after the deadline", Trickled::Nothing, false, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto session = std::shared_ptr<HostSession>();
    std::atomic<bool> consented = false;
    std::jthread viewer([&](std::stop_token stop) {
      try {
        Socket socket = connectToHost(listener_->port());
        std::string error;
        auto connection =
            TlsConnection::startClient(std::move(socket), viewerIdentity_, {}, stop, error);
        if (!connection) return;
        const auto hello =
            frameBytes(wire::MessageType::ClientHello,
                       writeViewerVideoRequest(
                           wire::beginHelloDocument(kViewerId, "Viewer", wire::kCapabilityView),
                           DisplayResolution{1280, 720, 1280, 720}, NetworkKind::Wired, false));
        if (c.trickled == Trickled::ClientHello) {
          trickle(*connection, hello, stop);
          return;
        }
        if (!connection->writeAll(hello, error)) return;
        testing::receive(*connection, wire::MessageType::ServerHello);
        if (c.trickled == Trickled::Nothing) {
          // The question stands past the handshake's deadline; the Host's user accepts it.
          std::this_thread::sleep_for(12s);
          ASSERT_TRUE(session->statusCopy().pairing.has_value()) << session->statusCopy().status;
          session->answerPairing(session->statusCopy().pairing->requestId, true);
        }
        testing::send(*connection, wire::MessageType::PairingProof,
                      wire::pairingProofPayload(true));
        testing::receive(*connection, wire::MessageType::PairingProof);
        const auto consent = frameBytes(wire::MessageType::ConsentRequest,
                                        wire::consentRequestPayload(wire::kCapabilityView));
        if (c.trickled == Trickled::ConsentRequest) {
          trickle(*connection, consent, stop);
          return;
        }
        if (!connection->writeAll(consent, error)) return;
        testing::receive(*connection, wire::MessageType::ConsentResult);
        consented = true;
        while (!stop.stop_requested()) std::this_thread::sleep_for(10ms);
      } catch (const std::exception&) {
      }
    });
    const ServiceConfig hostConfig =
        config(kHostId, "Host", hostDir_, kViewerId, viewerKey_, c.pinned);
    session = std::make_shared<HostSession>(1, hostConfig, acceptOne());
    std::optional<SessionThread> thread;
    bed_->runIn(NetnsTestBed::Device::A, [&] { thread.emplace(session); });
    if (*c.expected != '\0') {
      ASSERT_TRUE(testing::eventually([&] { return session->finished(); }, 60s))
          << session->statusCopy().status;
      EXPECT_EQ(session->statusCopy().status, c.expected);
    } else {
      EXPECT_TRUE(testing::eventually([&] { return consented.load(); }, 60s))
          << session->statusCopy().status;
    }
    session->requestStop();
    viewer.request_stop();
    viewer.join();
    thread->join();
  }
}

}  // namespace
}  // namespace lumaro::remote
