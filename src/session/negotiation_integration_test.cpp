// Each side's negotiation against a scripted peer over the network test bed: the peer
// speaks TLS with an identity of its own and then sends exactly the messages a case needs,
// so refusals that a correct peer never provokes can be made to happen.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "session/session_thread.h"
#include "testing/negotiation_fixture.h"
#include "testing/video_session_fixture.h"

namespace lumaro::remote {
namespace {

using namespace std::chrono_literals;
using testing::eventually;
using testing::kHostId;
using testing::kViewerId;
using testing::Negotiation;
using testing::NetnsTestBed;
using testing::receive;
using testing::send;

// --- the Viewer against a scripted Host ------------------------------------------------

struct ViewerCase {
  // Each case scripts one Host reply sequence and names the status the Viewer must finish with.
  const char* name;
  bool requestControl;
  bool serverHelloFirst;  // false: a ConsentResult arrives instead
  // The device id that the Host's ServerHello claims, compared against the certificate the Viewer
  // connected to.
  std::string serverDeviceId;
  std::string audioMembers;
  // The Host's answer in the pairing proof; when it is false, the script stops before consent.
  bool hostAccepts;
  std::uint32_t granted;
  std::uint64_t epoch;
  const char* expected;
};

TEST_F(Negotiation, TheViewerRefusesWhatTheHostMustNotSay) {
  const std::string audioOff = "\"audioEnabled\":false";
  constexpr std::uint32_t kView = wire::kCapabilityView;
  constexpr std::uint32_t kBoth = wire::kCapabilityViewAndControl;
  // As an example, "view only with an epoch" requests no control, is granted View only, yet gets
  // epoch 5, and a nonzero epoch without control must be refused.
  const ViewerCase cases[] = {
      {"another device behind the certificate", true, true, "someone-else", audioOff, true, kBoth,
       7, "Secured identity differs from discovered device"},
      {"audio nobody asked for", true, true, kHostId, "\"audioEnabled\":true", true, kBoth, 7,
       "Unrequested audio negotiation"},
      {"consent before the Hello", true, false, kHostId, audioOff, true, kBoth, 7,
       "Unexpected handshake message"},
      {"the Host declines pairing", true, true, kHostId, audioOff, false, kBoth, 7,
       "Pairing declined or timed out"},
      {"view only with an epoch", false, true, kHostId, audioOff, true, kView, 5,
       "Invalid input authorization epoch"},
      {"control without an epoch", true, true, kHostId, audioOff, true, kBoth, 0,
       "Invalid input authorization epoch"},
      {"more than was asked for", false, true, kHostId, audioOff, true, kBoth, 9,
       "granted capabilities were not requested"},
  };
  for (const ViewerCase& c : cases) {
    SCOPED_TRACE(c.name);
    // The scripted Host: the route test's probe is answered by a responder of its own.
    std::jthread host([&](std::stop_token stop) {
      try {
        std::string error;
        auto connection = TlsConnection::acceptTls(acceptOne(), hostIdentity_, stop, error);
        if (!connection) throw std::runtime_error(error);
        receive(*connection, wire::MessageType::ClientHello);
        // In the out-of-order case, the ConsentResult is the first thing the Host sends after the
        // ClientHello.
        if (!c.serverHelloFirst) {
          send(*connection, wire::MessageType::ConsentResult,
               wire::consentResultPayload(c.granted, c.epoch));
          return;
        }
        VideoOffer offer;
        offer.port = 5000;
        send(*connection, wire::MessageType::ServerHello,
             writeHostVideoOffer(wire::beginHelloDocument(c.serverDeviceId, "Host",
                                                          wire::kCapabilityViewAndControl),
                                 offer, false, c.audioMembers));
        receive(*connection, wire::MessageType::PairingProof);
        send(*connection, wire::MessageType::PairingProof,
             wire::pairingProofPayload(c.hostAccepts));
        if (!c.hostAccepts) return;
        receive(*connection, wire::MessageType::ConsentRequest);
        send(*connection, wire::MessageType::ConsentResult,
             wire::consentResultPayload(c.granted, c.epoch));
        // The connection stays open briefly so the Viewer finishes on its own check of the
        // ConsentResult rather than on a hang-up.
        std::this_thread::sleep_for(200ms);
      } catch (const std::exception&) {
        // The session under test hung up first; its status says why.
      }
    });

    const ReachableDevice device = listeningHost();
    auto session = std::make_shared<ViewerSession>(
        1, config(kViewerId, "Viewer", viewerDir_, kHostId, hostKey_), device, c.requestControl);
    // Threads started here stay in the Viewer's namespace.
    std::optional<SessionThread> thread;
    // The session thread starts inside device B's namespace, so its connections leave from the
    // Viewer's side.
    bed_->runIn(NetnsTestBed::Device::B, [&] { thread.emplace(session); });
    EXPECT_TRUE(eventually([&] { return session->finished(); }));
    EXPECT_EQ(session->statusCopy().status, c.expected);
    // A finished session must no longer report itself as busy.
    EXPECT_FALSE(session->statusCopy().busy);
    // Joined before the next case, since the scripted Host's lambda captures the case by
    // reference.
    thread->join();
  }
}

// --- the Host against a scripted Viewer ------------------------------------------------

struct Grant {
  // What the scripted Viewer read from the ConsentResult, passed back through a promise.
  std::uint32_t granted = 0;
  std::uint64_t epoch = 0;
};

TEST_F(Negotiation, TheHostGrantsWithinTheHelloAndDrawsAnEpochExactlyForControl) {
  struct Case {
    std::uint32_t hello;
    std::uint32_t consent;
    std::uint32_t granted;
  };
  constexpr std::uint32_t kView = wire::kCapabilityView;
  constexpr std::uint32_t kBoth = wire::kCapabilityViewAndControl;
  // Each case is hello, request, expected grant; the grant is their intersection, so only both at
  // Control yields Control.
  const Case cases[] = {{kView, kBoth, kView}, {kBoth, kView, kView}, {kBoth, kBoth, kBoth}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.hello) + "/" + std::to_string(c.consent));
    std::promise<Grant> result;
    auto answer = result.get_future();
    std::jthread viewer([&](std::stop_token stop) {
      try {
        Socket socket = connectToHost(listener_->port());
        std::string error;
        auto connection =
            TlsConnection::startClient(std::move(socket), viewerIdentity_, {}, stop, error);
        if (!connection) throw std::runtime_error(error);
        send(*connection, wire::MessageType::ClientHello,
             writeViewerVideoRequest(wire::beginHelloDocument(kViewerId, "Viewer", c.hello),
                                     DisplayResolution{1280, 720, 1280, 720}, NetworkKind::Wired,
                                     false));
        receive(*connection, wire::MessageType::ServerHello);
        send(*connection, wire::MessageType::PairingProof, wire::pairingProofPayload(true));
        receive(*connection, wire::MessageType::PairingProof);
        send(*connection, wire::MessageType::ConsentRequest,
             wire::consentRequestPayload(c.consent));
        const wire::ConsentResult consent =
            wire::readConsentResult(receive(*connection, wire::MessageType::ConsentResult));
        // The promise carries either the grant or the Viewer's exception to the test thread.
        result.set_value(Grant{consent.granted, consent.epoch});
      } catch (...) {
        result.set_exception(std::current_exception());
      }
    });
    auto session = std::make_shared<HostSession>(
        1, config(kHostId, "Host", hostDir_, kViewerId, viewerKey_), acceptOne());
    std::optional<SessionThread> thread;
    bed_->runIn(NetnsTestBed::Device::A, [&] { thread.emplace(session); });
    // On a timeout, the session's status is printed to explain the stall.
    ASSERT_EQ(answer.wait_for(20s), std::future_status::ready) << session->statusCopy().status;
    const Grant grant = answer.get();
    EXPECT_EQ(grant.granted, c.granted);
    // An epoch must be drawn when control is granted, and only then.
    EXPECT_EQ(grant.epoch != 0, (c.granted & wire::kCapabilityControl) != 0) << grant.epoch;
    // The session is stopped and joined before the next case reuses the listener.
    session->requestStop();
    thread->join();
  }
}

// The video token of a running Host session is good for one connection, from the
// address the control connection came from: a connection from another address, or with
// a wrong token, gets no acknowledgement and is closed while the listener waits on for
// the Viewer; a second use of an accepted token finds no listener.
TEST_F(Negotiation, TheHostSessionsVideoTokenServesOnlyItsControlPeerAndOnlyOnce) {
  struct Attempt {
    const char* source;  // the Viewer's address the video connection comes from
    bool rightToken;
    const char* acknowledgement;
  };
  struct Case {
    const char* name;
    std::vector<Attempt> attempts;
  };
  // Each case expects the first attempt to get nothing back, the right attempt to get the Host's
  // acknowledgement, and a repeat to find the port closed.
  const Case cases[] = {
      {"another address first",
       {{"fd00:0:0:1::b", true, ""},
        {"fe80::b0", true, "DDEMQL0!"},
        {"fe80::b0", true, "refused"}}},
      {"a wrong token first",
       {{"fe80::b0", false, ""}, {"fe80::b0", true, "DDEMQL0!"}, {"fe80::b0", true, "refused"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::atomic<bool> streaming = false;
    ServiceConfig hostConfig = config(kHostId, "Host", hostDir_, kViewerId, viewerKey_);
    // The hook replaces streamDesktop: it marks that streaming began and idles until stopped, so
    // only the token checks are exercised.
    hostConfig.videoHook = [&](PlainVideoChannel&, const SessionSnapshot&, std::stop_token stop) {
      streaming = true;
      while (!stop.stop_requested()) std::this_thread::sleep_for(10ms);
    };
    // Interface 0 of device B, used both to pin the socket and as the scope of the link-local
    // addresses.
    const std::uint32_t link = bed_->interfaceIndex(NetnsTestBed::Device::B, 0);
    // One connection to the video port from source over link 0; the bytes that came back.
    const auto videoAttempt = [&](VideoOffer offer, const Attempt& attempt) {
      return bed_->runIn(NetnsTestBed::Device::B, [&] {
        Socket s = testing::tcp6();
        const int index = static_cast<int>(link);
        // Pinned so that the link-local source and the Host's fe80 address resolve on that one
        // link.
        if (::setsockopt(s.native(), SOL_SOCKET, SO_BINDTOIFINDEX, &index, sizeof index) != 0) {
          throw std::runtime_error("pin the video connection");
        }
        // The timeouts stop the receive below from waiting forever on a Host that closes without
        // answering.
        testing::must(s.setTimeouts(5000ms, true, true), "timeouts");
        Ipv6Endpoint source;
        source.address = *Ipv6Address::parse(attempt.source);
        source.scopeId = link;
        testing::must(s.bind(source), "bind");
        Ipv6Endpoint host;
        host.address = *Ipv6Address::parse("fe80::a0");
        host.port = offer.port;
        host.scopeId = link;
        // A failed connect reports "refused", which is what the third attempt expects once the
        // token has been used.
        if (s.connect(host).status != IoStatus::Ok) return std::string("refused");
        // The offer is taken by value, so flipping the token's first bit changes only this
        // attempt.
        if (!attempt.rightToken) offer.videoToken[0] ^= 1;
        s.sendSome(testing::videoBinding(offer));
        std::array<std::uint8_t, 8> ack{};
        const IoResult r = s.receiveSome(ack);
        // Up to 8 acknowledgement bytes become the answer; a close or error gives an empty string.
        return r.status == IoStatus::Ok
                   ? std::string(ack.begin(), ack.begin() + static_cast<long>(r.bytes))
                   : std::string();
      });
    };
    std::promise<std::vector<std::string>> result;
    auto answers = result.get_future();
    // A separate stop source, since this thread's lambda takes no stop token of its own.
    std::stop_source viewerStop;
    std::jthread viewer([&] {
      try {
        Socket socket = connectToHost(listener_->port());
        std::string error;
        auto connection = TlsConnection::startClient(std::move(socket), viewerIdentity_, {},
                                                     viewerStop.get_token(), error);
        if (!connection) throw std::runtime_error(error);
        send(*connection, wire::MessageType::ClientHello,
             writeViewerVideoRequest(
                 wire::beginHelloDocument(kViewerId, "Viewer", wire::kCapabilityView),
                 DisplayResolution{1280, 720, 1280, 720}, NetworkKind::Wired, false));
        const VideoOffer offer =
            readHostVideoOffer(receive(*connection, wire::MessageType::ServerHello)).offer;
        send(*connection, wire::MessageType::PairingProof, wire::pairingProofPayload(true));
        receive(*connection, wire::MessageType::PairingProof);
        // Only View is requested, so no input epoch is involved in this test.
        send(*connection, wire::MessageType::ConsentRequest,
             wire::consentRequestPayload(wire::kCapabilityView));
        receive(*connection, wire::MessageType::ConsentResult);
        std::vector<std::string> acknowledgements;
        // Attempts run in order, each from device B's namespace, while the control connection
        // stays open.
        for (const Attempt& attempt : c.attempts) {
          acknowledgements.push_back(videoAttempt(offer, attempt));
        }
        result.set_value(acknowledgements);
        // Hold the control connection open until the test has looked at the session.
        while (!viewerStop.stop_requested()) std::this_thread::sleep_for(10ms);
      } catch (...) {
        result.set_exception(std::current_exception());
      }
    });
    auto session = std::make_shared<HostSession>(1, hostConfig, acceptOne());
    std::optional<SessionThread> thread;
    bed_->runIn(NetnsTestBed::Device::A, [&] { thread.emplace(session); });
    ASSERT_EQ(answers.wait_for(20s), std::future_status::ready) << session->statusCopy().status;
    const std::vector<std::string> acknowledgements = answers.get();
    for (std::size_t i = 0; i < c.attempts.size(); ++i) {
      EXPECT_EQ(acknowledgements.at(i), c.attempts[i].acknowledgement) << "attempt " << i;
    }
    // Streaming must have begun, and the refused attempts must not have ended the session.
    EXPECT_TRUE(eventually([&] { return streaming.load(); }));
    EXPECT_FALSE(session->finished()) << session->statusCopy().status;
    // The scripted Viewer is released first, then the session is stopped and joined.
    viewerStop.request_stop();
    session->requestStop();
    thread->join();
  }
}

}  // namespace
}  // namespace lumaro::remote
