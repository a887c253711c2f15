// The pairing code's commitment extension between real sessions and scripted peers on the
// network test bed: two devices that both have it pair with a code that covers both
// nonces, a peer without it still pairs with the designed code, and a relay holding keys
// whose designed codes collide is caught by codes that no longer match.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "base/private_directory.h"
#include "base/private_file.h"
#include "session/pairing_commitment_members.h"
#include "session/session_thread.h"
#include "testing/ground_pairing_keys.h"
#include "testing/negotiation_fixture.h"
#include "trust/pairing_code.h"
#include "trust/pairing_commitment.h"

namespace lumaro::remote {
namespace {

using namespace std::chrono_literals;
using testing::eventually;
using testing::kHostId;
using testing::kViewerId;
using testing::MemoryPinStore;
using testing::Negotiation;
using testing::NetnsTestBed;
using testing::receive;
using testing::send;
using testing::TempDirectory;

// The status both sessions must end with in the relay test after their users decline; it is the
// same text PairingExchange::run throws when the request gives no error text of its own.
constexpr const char* kDeclined = "Pairing declined or timed out";

// An identity whose key is the given PEM (the store makes the certificate on first use).
IdentityLocation identityWithKey(const TempDirectory& dir, const char* pem) {
  // The key is stored as keys/<identityKeyName("v1")>.pem under the directory, so an identity in
  // slot "v1" finds it there.
  const IdentityLocation location{dir.path(), "v1"};
  // A nonzero return from makePrivateDirectory or an uncommitted write throws, so a test stops
  // before any session can start without its key.
  if (base::makePrivateDirectory(dir.path() / "keys") != 0 ||
      !base::writePrivateFile(dir.path() / "keys" / (identityKeyName("v1") + ".pem"), pem)
           .committed()) {
    throw std::runtime_error("cannot store the test key");
  }
  return location;
}

// The question a session shows, once it shows one.
std::optional<PairingPrompt> promptOf(const Session& session) {
  std::optional<PairingPrompt> prompt;
  // Polls until a prompt shows or the session finishes; a session that finishes without asking
  // yields an empty optional, which callers assert on while printing the status.
  eventually([&] {
    prompt = session.statusCopy().pairing;
    return prompt.has_value() || session.finished();
  });
  return prompt;
}

// Unlike receive, which is given the type it expects, this reads whatever frame comes next. The
// relay and the scripted Host use it where more than one type may follow.
wire::Frame readAny(TlsConnection& connection) {
  return readTlsFrame(connection, wire::kDefaultPayloadLimit);
}

// A failed write throws with the connection's error text, which ends the relay thread through its
// catch block.
void sendFrame(TlsConnection& connection, const wire::Frame& frame) {
  std::string error;
  if (!connection.writeAll(wire::encode(frame), error)) throw std::runtime_error(error);
}

std::string textOf(const wire::Frame& frame) {
  return std::string(frame.payload.begin(), frame.payload.end());
}

wire::Frame jsonFrame(wire::MessageType type, const std::string& text) {
  // Builds a frame the same way PairingExchange::send does: the type code, 0, and the JSON text as
  // payload bytes.
  return wire::Frame{wire::typeCode(type), 0, std::vector<std::uint8_t>(text.begin(), text.end())};
}

// Replaces the first occurrence of what by with (the relay's edit of a Hello).
std::string replaced(std::string text, const std::string& what, const std::string& with) {
  // Only the first match is changed, and text without a match comes back unchanged; this means a
  // Hello without the member passes through as it was.
  const auto at = text.find(what);
  if (at != std::string::npos) text.replace(at, what.size(), with);
  return text;
}

// Builds Hellos by hand for the scripted peers, with or without the extension's member.
class CommittedPairing : public Negotiation {
 protected:
  // The commitment member is appended right after the opening members, before the video request,
  // so it lands inside the same JSON object; with commitment false this is a Viewer without the
  // extension.
  std::string clientHello(bool commitment, const PairingNonce& nonce) {
    std::string start = wire::beginHelloDocument(kViewerId, "Viewer", wire::kCapabilityView);
    if (commitment) start += pairingCommitmentMember(commitToPairingNonce(nonce));
    return writeViewerVideoRequest(start, DisplayResolution{1280, 720, 1280, 720},
                                   NetworkKind::Wired, false);
  }

  // A nullopt nonce gives a ServerHello without the extension's member, that is, a Host that does
  // not have it.
  std::string serverHello(std::optional<PairingNonce> nonce) {
    std::string start = wire::beginHelloDocument(kHostId, "Host", wire::kCapabilityViewAndControl);
    if (nonce) start += pairingNonceMember(*nonce);
    VideoOffer offer;
    offer.port = 5000;
    return writeHostVideoOffer(start, offer, false, "\"audioEnabled\":false");
  }
};

// --- a real Host against scripted Viewers ----------------------------------------------

TEST_F(CommittedPairing, TheHostUsesTheCommittedCodeOnlyWithAViewerThatCommits) {
  // None sends no PairingNonce, Own opens with the committed nonce, Other sends a fresh nonce that
  // does not open the commitment, and Skipped commits but goes straight to its PairingProof.
  enum class Reveal { None, Own, Other, Skipped };
  struct Case {
    const char* name;
    bool commitment;
    Reveal reveal;
    const char* failure;  // "" when the Host pairs
  };
  const Case cases[] = {
      {"a Viewer without the extension: the designed code", false, Reveal::None, ""},
      {"a Viewer that commits and opens: the committed code", true, Reveal::Own, ""},
      {"a nonce that does not open the commitment", true, Reveal::Other,
       "Pairing commitment does not match"},
      {"no opening after a commitment", true, Reveal::Skipped, "Unexpected handshake message"},
  };
  // Each case builds a fresh connection, pin store and Host session, so no pin carries over from
  // one case to the next.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const PairingNonce viewerNonce = drawPairingNonce();
    // Carries the Host's nonce, or its absence, from the scripted Viewer to the test thread; a
    // failure of the scripted Viewer before that point arrives here as an exception instead.
    std::promise<std::optional<PairingNonce>> hostNonce;
    auto hostNonceSeen = hostNonce.get_future();
    std::stop_source viewerStop;
    std::jthread viewer([&] {
      try {
        std::string error;
        auto connection = TlsConnection::startClient(
            connectToHost(listener_->port()), viewerIdentity_, {}, viewerStop.get_token(), error);
        if (!connection) throw std::runtime_error(error);
        send(*connection, wire::MessageType::ClientHello, clientHello(c.commitment, viewerNonce));
        const auto hello = receive(*connection, wire::MessageType::ServerHello);
        // Set as soon as the ServerHello arrives, before any reveal, so the nonce can be checked
        // even in the cases where the Host later fails.
        hostNonce.set_value(readPairingNonceMember(hello));
        // For Skipped the frame after the Hello is the PairingProof, which readPairingNonceReveal
        // rejects as "Unexpected handshake message".
        if (c.reveal == Reveal::Own || c.reveal == Reveal::Other) {
          send(*connection, wire::MessageType::PairingNonce,
               pairingNonceRevealPayload(c.reveal == Reveal::Own ? viewerNonce
                                                                 : drawPairingNonce()));
        }
        // The proof is sent before the Host's user answers; the connection holds it until the Host
        // reads it after its own decision. In the failure cases the Host hangs up, so the receive
        // below throws.
        send(*connection, wire::MessageType::PairingProof, wire::pairingProofPayload(true));
        receive(*connection, wire::MessageType::PairingProof);
        while (!viewerStop.stop_requested()) std::this_thread::sleep_for(10ms);
      } catch (...) {
        // After set_value, set_exception throws future_error, which is why failures after the
        // Hello are swallowed here.
        try {
          hostNonce.set_exception(std::current_exception());
        } catch (const std::future_error&) {
          // Already answered: the session under test hung up later, its status says why.
        }
      }
    });
    auto pins = std::make_shared<MemoryPinStore>();
    ServiceConfig hostConfig = config(kHostId, "Host", hostDir_, kViewerId, viewerKey_, false);
    hostConfig.pinStore = pins;
    auto session = std::make_shared<HostSession>(1, hostConfig, acceptOne());
    std::optional<SessionThread> thread;
    // The Host session runs inside device A's namespace of the test bed.
    bed_->runIn(NetnsTestBed::Device::A, [&] { thread.emplace(session); });

    // Bounds the wait at 20 s, so a Host that never answers the Hello fails the case instead of
    // hanging it.
    ASSERT_EQ(hostNonceSeen.wait_for(20s), std::future_status::ready);
    const std::optional<PairingNonce> nonce = hostNonceSeen.get();
    // The Host answers a commitment with a nonce of its own, and only a commitment.
    EXPECT_EQ(nonce.has_value(), c.commitment);
    // An empty failure text marks the cases where pairing must succeed.
    if (*c.failure != '\0') {
      EXPECT_TRUE(eventually([&] { return session->finished(); }));
      EXPECT_EQ(session->statusCopy().status, c.failure);
      // A failed attempt must store no pin for the Viewer.
      EXPECT_FALSE(pins->readPin(kViewerId));
    } else {
      const auto prompt = promptOf(*session);
      ASSERT_TRUE(prompt) << session->statusCopy().status;
      // The expected code is computed independently from the two keys. The Viewer's nonce comes
      // first in PairingNonces, the same order readPairingNonceReveal returns, and the Host's own
      // key comes first.
      EXPECT_EQ(prompt->code, nonce ? committedPairingCode(hostKey_, viewerKey_,
                                                           PairingNonces{viewerNonce, *nonce})
                                    : pairingCode(hostKey_, viewerKey_));
      // The scripted Viewer has already sent an accepting proof, so accepting here is enough for
      // the Host to store the pin.
      session->answerPairing(prompt->requestId, true);
      EXPECT_TRUE(eventually([&] { return pins->readPin(kViewerId).has_value(); }))
          << session->statusCopy().status;
    }
    // The scripted Viewer is released first, then the session is stopped and its thread joined
    // before the next case reuses the listener.
    viewerStop.request_stop();
    session->requestStop();
    thread->join();
  }
}

// --- a real Viewer against scripted Hosts ----------------------------------------------

TEST_F(CommittedPairing, TheViewerCommitsFirstAndOpensOnlyToAHostThatAnswers) {
  for (const bool hostHasIt : {false, true}) {
    SCOPED_TRACE(hostHasIt ? "a Host with the extension" : "a Host without it");
    // What the scripted Host observed, handed to the test thread once the Viewer's proof has
    // arrived.
    struct Seen {
      std::optional<PairingCommitment> commitment;
      std::optional<PairingNonce> revealed;
      PairingNonce hostNonce{};
    };
    std::promise<Seen> seen;
    auto scripted = seen.get_future();
    // The jthread is destroyed at the end of each iteration, which requests stop on this token and
    // joins the thread.
    std::jthread host([&](std::stop_token stop) {
      try {
        Seen result;
        std::string error;
        auto connection = TlsConnection::acceptTls(acceptOne(), hostIdentity_, stop, error);
        if (!connection) throw std::runtime_error(error);
        result.commitment =
            readPairingCommitmentMember(receive(*connection, wire::MessageType::ClientHello));
        result.hostNonce = drawPairingNonce();
        send(*connection, wire::MessageType::ServerHello,
             serverHello(hostHasIt ? std::optional(result.hostNonce) : std::nullopt));
        // After the ServerHello the Viewer sends either its opening or directly its PairingProof,
        // so the frame type decides which path is taken.
        wire::Frame next = readAny(*connection);
        if (next.is(wire::MessageType::PairingNonce)) {
          // readPairingNonceReveal throws if the revealed nonce does not open the received
          // commitment, so a bad opening reaches the test as an exception from get().
          result.revealed =
              readPairingNonceReveal(next, result.commitment.value_or(PairingCommitment{}),
                                     result.hostNonce)
                  .viewer;
          next = readAny(*connection);
        }
        // This happens only after the Viewer's PairingProof has been read, and the Viewer sends
        // that proof only after its user answers.
        seen.set_value(result);
        if (!next.is(wire::MessageType::PairingProof)) return;
        send(*connection, wire::MessageType::PairingProof, wire::pairingProofPayload(true));
        // A ConsentRequest shows the Viewer got past pairing; the short sleep keeps the connection
        // open a little longer before the thread ends and closes it.
        receive(*connection, wire::MessageType::ConsentRequest);
        std::this_thread::sleep_for(200ms);
      } catch (...) {
        try {
          seen.set_exception(std::current_exception());
        } catch (const std::future_error&) {
        }
      }
    });
    auto pins = std::make_shared<MemoryPinStore>();
    ServiceConfig viewerConfig =
        config(kViewerId, "Viewer", viewerDir_, kHostId, hostKey_, /*pinned=*/false);
    viewerConfig.pinStore = pins;
    auto session = std::make_shared<ViewerSession>(1, viewerConfig, listeningHost(), false);
    std::optional<SessionThread> thread;
    bed_->runIn(NetnsTestBed::Device::B, [&] { thread.emplace(session); });

    const auto prompt = promptOf(*session);
    ASSERT_TRUE(prompt) << session->statusCopy().status;
    // The pairing question must be answered before waiting on the scripted Host, because the
    // result is published only after the Viewer's proof, which follows the answer.
    session->answerPairing(prompt->requestId, true);
    ASSERT_EQ(scripted.wait_for(20s), std::future_status::ready) << session->statusCopy().status;
    const Seen result = scripted.get();
    // Every Viewer commits; it opens the commitment only to a Host that answered with a
    // nonce, and the code then covers both nonces.
    ASSERT_TRUE(result.commitment);
    EXPECT_EQ(result.revealed.has_value(), hostHasIt);
    // Here the Viewer's own key comes first, mirroring the Host test, and the Viewer's revealed
    // nonce comes first among the nonces.
    EXPECT_EQ(prompt->code,
              hostHasIt ? committedPairingCode(viewerKey_, hostKey_,
                                               PairingNonces{*result.revealed, result.hostNonce})
                        : pairingCode(viewerKey_, hostKey_));
    EXPECT_TRUE(eventually([&] { return pins->readPin(kHostId).has_value(); }))
        << session->statusCopy().status;
    session->requestStop();
    thread->join();
  }
}

// --- a relay between a real Viewer and a real Host -------------------------------------

// The relay terminates TLS on both sides with keys whose designed codes collide, puts its
// own commitment and nonces in place of the devices' (it cannot open the Viewer's
// commitment before it must answer it), and passes everything else through. Without the
// extension both users would see the same code; with it the codes differ, both users
// decline as they are told to, and nothing is stored.
TEST_F(CommittedPairing, ARelaySwappingKeysAndNoncesShowsMismatchingCodes) {
  // Four separate identity directories, one fixed key each: the two devices and the relay's key
  // toward each of them.
  TempDirectory viewerDir, hostDir, relayViewerDir, relayHostDir;
  const IdentityLocation viewerId = identityWithKey(viewerDir, testing::kViewerKeyPem);
  const IdentityLocation hostId = identityWithKey(hostDir, testing::kHostKeyPem);
  const IdentityLocation relayToViewer =
      identityWithKey(relayViewerDir, testing::kRelayToViewerKeyPem);
  const IdentityLocation relayToHost = identityWithKey(relayHostDir, testing::kRelayToHostKeyPem);
  // The collision the relay's key search bought.
  ASSERT_EQ(pairingCode(localKeyHash(viewerId), localKeyHash(relayToViewer)),
            pairingCode(localKeyHash(relayToHost), localKeyHash(hostId)));

  // The relay accepts the Viewer's connection, then connects to the listener itself and accepts
  // that connection too; the Host session is built only once the accepted socket comes through
  // this promise.
  std::promise<Socket> hostSide;
  auto hostSocket = hostSide.get_future();
  std::stop_source relayStop;
  std::jthread relay([&] {
    try {
      std::string error;
      Socket fromViewer = acceptOne();
      Socket toHost = connectToHost(listener_->port());
      hostSide.set_value(acceptOne());
      auto viewerLeg = TlsConnection::acceptTls(std::move(fromViewer), relayToViewer,
                                                relayStop.get_token(), error);
      if (!viewerLeg) throw std::runtime_error(error);
      auto hostLeg = TlsConnection::startClient(std::move(toHost), relayToHost, {},
                                                relayStop.get_token(), error);
      if (!hostLeg) throw std::runtime_error(error);

      // A nonce known only to the relay; its commitment replaces the Viewer's, so the relay can
      // later open what the Host received.
      const PairingNonce relayNonce = drawPairingNonce();
      std::string hello = textOf(readAny(*viewerLeg));
      const auto viewerCommitment = readPairingCommitmentMember(wire::parseJson(hello));
      // A Viewer without the extension sends no commitment, and its Hello is then forwarded as it
      // came.
      if (viewerCommitment) {
        hello = replaced(hello, lowerHex(*viewerCommitment),
                         lowerHex(commitToPairingNonce(relayNonce)));
      }
      sendFrame(*hostLeg, jsonFrame(wire::MessageType::ClientHello, hello));
      std::string answer = textOf(readAny(*hostLeg));
      // The Host's nonce is replaced with a fresh one toward the Viewer, so the two devices end up
      // with different nonce pairs as well as different peer keys.
      if (const auto hostNonce = readPairingNonceMember(wire::parseJson(answer))) {
        answer = replaced(answer, lowerHex(*hostNonce), lowerHex(drawPairingNonce()));
      }
      sendFrame(*viewerLeg, jsonFrame(wire::MessageType::ServerHello, answer));
      wire::Frame fromV = readAny(*viewerLeg);
      // The Viewer's own opening is dropped and the relay's opening of the substituted commitment
      // is sent instead, so the Host's check passes and the Host goes on to ask its user.
      if (fromV.is(wire::MessageType::PairingNonce)) {
        sendFrame(*hostLeg, jsonFrame(wire::MessageType::PairingNonce,
                                      pairingNonceRevealPayload(relayNonce)));
        fromV = readAny(*viewerLeg);
      }
      // Both PairingProofs pass through unchanged, so each side's decline reaches the other.
      sendFrame(*hostLeg, fromV);                // the Viewer's PairingProof
      sendFrame(*viewerLeg, readAny(*hostLeg));  // the Host's
      while (!relayStop.stop_requested()) std::this_thread::sleep_for(10ms);
    } catch (...) {
      try {
        // Only failures before hostSide is set reach the test; later ones hit future_error and
        // show up in the sessions' status instead.
        hostSide.set_exception(std::current_exception());
      } catch (const std::future_error&) {
      }
    }
  });

  auto viewerPins = std::make_shared<MemoryPinStore>();
  ServiceConfig viewerConfig = config(kViewerId, "Viewer", viewerDir, kHostId, hostKey_, false);
  viewerConfig.pinStore = viewerPins;
  auto viewer = std::make_shared<ViewerSession>(1, viewerConfig, listeningHost(), true);
  std::optional<SessionThread> viewerThread;
  bed_->runIn(NetnsTestBed::Device::B, [&] { viewerThread.emplace(viewer); });

  // The Host session cannot be created until the relay has accepted the socket that leads to it.
  ASSERT_EQ(hostSocket.wait_for(20s), std::future_status::ready);
  auto hostPins = std::make_shared<MemoryPinStore>();
  ServiceConfig hostConfig = config(kHostId, "Host", hostDir, kViewerId, viewerKey_, false);
  hostConfig.pinStore = hostPins;
  auto host = std::make_shared<HostSession>(1, hostConfig, hostSocket.get());
  std::optional<SessionThread> hostThread;
  bed_->runIn(NetnsTestBed::Device::A, [&] { hostThread.emplace(host); });

  const auto viewerPrompt = promptOf(*viewer);
  const auto hostPrompt = promptOf(*host);
  ASSERT_TRUE(viewerPrompt) << viewer->statusCopy().status;
  ASSERT_TRUE(hostPrompt) << host->statusCopy().status;
  // This is the point of the test: the substituted nonces make the two codes differ even though
  // the designed codes collide.
  EXPECT_NE(viewerPrompt->code, hostPrompt->code);
  // The users see different codes and decline.
  viewer->answerPairing(viewerPrompt->requestId, false);
  host->answerPairing(hostPrompt->requestId, false);
  // Both declines must finish both sessions with kDeclined, and neither store may hold a pin.
  EXPECT_TRUE(eventually([&] { return viewer->finished() && host->finished(); }));
  EXPECT_EQ(viewer->statusCopy().status, kDeclined);
  EXPECT_EQ(host->statusCopy().status, kDeclined);
  EXPECT_FALSE(viewerPins->readPin(kHostId));
  EXPECT_FALSE(hostPins->readPin(kViewerId));
  // The relay is released only after both sessions have finished; its jthread is joined when the
  // test body ends.
  relayStop.request_stop();
  viewerThread->join();
  hostThread->join();
}

// Both devices have the extension: one code on both screens, both accept, both store the
// pin.
TEST_F(CommittedPairing, TwoDevicesWithTheExtensionPair) {
  auto viewerPins = std::make_shared<MemoryPinStore>();
  ServiceConfig viewerConfig = config(kViewerId, "Viewer", viewerDir_, kHostId, hostKey_, false);
  viewerConfig.pinStore = viewerPins;
  auto viewer = std::make_shared<ViewerSession>(1, viewerConfig, listeningHost(), false);
  std::optional<SessionThread> viewerThread;
  bed_->runIn(NetnsTestBed::Device::B, [&] { viewerThread.emplace(viewer); });

  auto hostPins = std::make_shared<MemoryPinStore>();
  ServiceConfig hostConfig = config(kHostId, "Host", hostDir_, kViewerId, viewerKey_, false);
  hostConfig.pinStore = hostPins;
  // The hook only sleeps until stop is requested, so the Host's video stage stays open without
  // sending anything until requestStop.
  hostConfig.videoHook = [](PlainVideoChannel&, const SessionSnapshot&, std::stop_token stop) {
    while (!stop.stop_requested()) std::this_thread::sleep_for(10ms);
  };
  auto host = std::make_shared<HostSession>(1, hostConfig, acceptOne());
  std::optional<SessionThread> hostThread;
  bed_->runIn(NetnsTestBed::Device::A, [&] { hostThread.emplace(host); });

  const auto viewerPrompt = promptOf(*viewer);
  const auto hostPrompt = promptOf(*host);
  ASSERT_TRUE(viewerPrompt) << viewer->statusCopy().status;
  ASSERT_TRUE(hostPrompt) << host->statusCopy().status;
  // Each side computes the code with its own key first, and both sides must still show the same
  // code.
  EXPECT_EQ(viewerPrompt->code, hostPrompt->code);
  viewer->answerPairing(viewerPrompt->requestId, true);
  host->answerPairing(hostPrompt->requestId, true);
  // Pairing is complete only when each side has stored the other's pin.
  EXPECT_TRUE(eventually([&] {
    return viewerPins->readPin(kHostId).has_value() && hostPins->readPin(kViewerId).has_value();
  })) << viewer->statusCopy().status
      << " / " << host->statusCopy().status;
  viewer->requestStop();
  host->requestStop();
  viewerThread->join();
  hostThread->join();
}

}  // namespace
}  // namespace lumaro::remote
