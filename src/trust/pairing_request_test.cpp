/*
 * Tests PairingRequest's state machine over an in-memory PinStore whose contents and failures each
 * test sets. The last test runs one pairing between two devices with real identities and
 * credential stores. The fixture builds requests at a fixed start time, so each test can place its
 * decisions at exact offsets from it.
 */
#include "trust/pairing_request.h"

#include <gtest/gtest.h>

#include <map>

#include "net/device_identity.h"
#include "testing/tls_peers.h"
#include "trust/credential_pin_store.h"
#include "trust/pairing_code.h"

namespace lumaro::remote {
namespace {

using namespace std::chrono_literals;
using Clock = PairingRequest::Clock;

// Every byte equals seed; any nonzero seed gives a nonzero hash, which the request requires.
KeyHash hashOf(std::uint8_t seed) {
  KeyHash hash{};
  hash.fill(seed);
  return hash;
}

// The logic above the store, with a store whose failures the test chooses.
class MemoryPinStore final : public PinStore {
 public:
  std::optional<PairedDevicePin> readPin(const std::string& deviceId) override {
    // Reads are counted before the failure check, so failed reads are counted too.
    ++reads;
    // A nonempty readFailure makes every read throw that text as a PairingError.
    if (!readFailure.empty()) {
      throw PairingError(readFailure);
    }
    const auto found = pins.find(deviceId);
    return found == pins.end() ? std::nullopt : std::optional(found->second);
  }
  void writePin(const PairedDevicePin& pin,
                const std::optional<PairedDevicePin>& expectedPrevious) override {
    ++writes;
    if (!writeFailure.empty()) {
      throw PairingError(writeFailure);
    }
    const auto found = pins.find(pin.deviceId);
    const std::optional<PairedDevicePin> current =
        found == pins.end() ? std::nullopt : std::optional(found->second);
    // Compare-and-set: the write succeeds only while the stored pin still equals the one the
    // request read at construction; a pin added or changed since then throws the retry text.
    if (current != expectedPrevious) {
      throw PairingError("Pairing pin changed during confirmation; retry pairing");
    }
    pins[pin.deviceId] = pin;
  }

  std::map<std::string, PairedDevicePin> pins;
  std::string readFailure;
  std::string writeFailure;
  // writes lets a test show that no write was attempted, as when a decline ends a request.
  int reads = 0;
  int writes = 0;
};

class PairingRequestTest : public ::testing::Test {
 protected:
  // No nonces and no direction, so the code is the designed pairingCode and a matching stored pin
  // always starts the request accepted.
  PairingRequest make() { return PairingRequest(store_, peer_, local_, start_); }

  std::shared_ptr<MemoryPinStore> store_ = std::make_shared<MemoryPinStore>();
  PairedDevicePin peer_{"peer-device", "Peer", hashOf(2)};
  KeyHash local_ = hashOf(1);
  // A fixed point on the steady clock, so expiry offsets are exact.
  Clock::time_point start_ = Clock::time_point(1000h);
};

TEST_F(PairingRequestTest, CreationFields) {
  const PairingRequest request = make();
  EXPECT_EQ(request.state(), PairingState::Pending);
  EXPECT_TRUE(request.isOpen());
  EXPECT_EQ(request.code(), pairingCode(local_, peer_.keyHash));
  // Sixteen random bytes in lowercase hex give 32 characters.
  EXPECT_EQ(request.requestId().size(), 32u);
  EXPECT_EQ(request.requestId().find_first_not_of("0123456789abcdef"), std::string::npos);
  // The identifier is drawn for each request, not derived from the peer, so two requests for one
  // peer differ.
  EXPECT_NE(request.requestId(), make().requestId());
  EXPECT_EQ(request.expiresAt(), start_ + 120s);
  EXPECT_FALSE(request.previousPin());
  EXPECT_FALSE(request.identityChanged());
}

TEST_F(PairingRequestTest, InvalidInputFailsCreation) {
  struct Case {
    PairedDevicePin peer;
    KeyHash local;
    const char* text;
  };
  // Lengths of 257 and 1025 bytes lie past the identifier and name limits; a lone 0xC3 starts a
  // two-byte UTF-8 sequence with nothing after it.
  const Case cases[] = {
      {{"", "n", hashOf(2)}, hashOf(1), "Invalid pairing identity text"},
      {{std::string(257, 'x'), "n", hashOf(2)}, hashOf(1), "Invalid pairing identity text"},
      {{"id", std::string(1025, 'n'), hashOf(2)}, hashOf(1), "Invalid pairing identity text"},
      {{"id", "\xC3", hashOf(2)}, hashOf(1), "Invalid pairing UTF-8"},
      {{"id", "n", KeyHash{}}, hashOf(1), "Pairing requires valid public key hashes"},
      {{"id", "n", hashOf(2)}, KeyHash{}, "Pairing requires valid public key hashes"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    try {
      // Construction alone must throw; reaching ADD_FAILURE means it did not.
      PairingRequest(store_, c.peer, c.local, start_);
      ADD_FAILURE();
    } catch (const PairingError& error) {
      EXPECT_STREQ(error.what(), c.text);
    }
  }
}

TEST_F(PairingRequestTest, Decisions) {
  enum Step { localAccept, localDecline, remoteAccept, remoteDecline };
  struct Case {
    const char* name;
    std::vector<Step> steps;
    std::vector<bool> taken;
    PairingState state;
    bool pinWritten;
  };
  // Each step is one call, and taken lists the returns; a refused second decision leaves the state
  // where the first one left it.
  const Case cases[] = {
      {"local then remote", {localAccept, remoteAccept}, {true, true}, PairingState::Paired, true},
      {"remote then local", {remoteAccept, localAccept}, {true, true}, PairingState::Paired, true},
      {"local accept waits", {localAccept}, {true}, PairingState::AcceptedLocally, false},
      {"remote accept waits", {remoteAccept}, {true}, PairingState::Pending, false},
      {"local decline", {localDecline, remoteAccept}, {true, false}, PairingState::Rejected, false},
      {"remote decline first",
       {remoteDecline, localAccept},
       {true, false},
       PairingState::Rejected,
       false},
      {"second local decision",
       {localAccept, localDecline},
       {true, false},
       PairingState::AcceptedLocally,
       false},
      {"second remote decision",
       {remoteAccept, remoteDecline},
       {true, false},
       PairingState::Pending,
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // One store serves all cases, so pins left by a Paired case are cleared first.
    store_->pins.clear();
    PairingRequest request = make();
    for (std::size_t i = 0; i < c.steps.size(); ++i) {
      // Steps fall at 10 s, 20 s and so on after start, well inside the 120 s life.
      const Clock::time_point now = start_ + std::chrono::seconds(10 * (i + 1));
      const Step step = c.steps[i];
      const bool taken = step == localAccept || step == localDecline
                             ? request.decideLocally(request.requestId(), step == localAccept, now)
                             : request.decideRemotely(step == remoteAccept, now);
      EXPECT_EQ(taken, c.taken[i]) << i;
    }
    EXPECT_EQ(request.state(), c.state);
    // A pin appears only in Paired cases, since evaluate calls writePin only once both sides have
    // accepted.
    EXPECT_EQ(store_->pins.count(peer_.deviceId) == 1, c.pinWritten);
    if (c.pinWritten) {
      EXPECT_EQ(store_->pins.at(peer_.deviceId), peer_);
    }
  }
}

TEST_F(PairingRequestTest, AnotherRequestsIdentifierIsNotTaken) {
  PairingRequest request = make();
  std::string other = request.requestId();
  // Change the first character to another hex digit, then drop it: neither a changed nor a
  // shortened identifier is taken.
  other[0] = other[0] == 'a' ? 'b' : 'a';
  EXPECT_FALSE(request.decideLocally(other, true, start_));
  EXPECT_FALSE(request.decideLocally(request.requestId().substr(1), true, start_));
  EXPECT_EQ(request.state(), PairingState::Pending);
  // The refusals left the local decision open, so the real identifier is still taken.
  EXPECT_TRUE(request.decideLocally(request.requestId(), true, start_));
}

TEST_F(PairingRequestTest, LifetimeOfOneHundredTwentySeconds) {
  struct Case {
    const char* name;
    std::chrono::milliseconds at;
    int call;  // 0 local, 1 remote, 2 expire
    bool taken;
    PairingState state;
  };
  // 119999 ms is one millisecond inside the life; at 120000 ms, now >= expiresAt_ holds and the
  // call expires the request instead of deciding.
  const Case cases[] = {
      {"local just in time", 119999ms, 0, true, PairingState::AcceptedLocally},
      {"local at the limit", 120000ms, 0, false, PairingState::Expired},
      {"remote at the limit", 120000ms, 1, false, PairingState::Expired},
      {"expire before", 119999ms, 2, false, PairingState::Pending},
      {"expire at the limit", 120000ms, 2, false, PairingState::Expired},
      {"remote much later", 3600000ms, 1, false, PairingState::Expired},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PairingRequest request = make();
    const Clock::time_point now = start_ + c.at;
    bool taken = false;
    switch (c.call) {
      case 0:
        taken = request.decideLocally(request.requestId(), true, now);
        break;
      case 1:
        taken = request.decideRemotely(true, now);
        break;
      default:
        // expire returns nothing, so taken stays false in these cases.
        request.expire(now);
        break;
    }
    EXPECT_EQ(taken, c.taken);
    EXPECT_EQ(request.state(), c.state);
    if (c.state == PairingState::Expired) {
      // Final: nothing more is taken.
      EXPECT_FALSE(request.decideRemotely(true, start_));
      EXPECT_FALSE(request.decideLocally(request.requestId(), true, start_));
      EXPECT_EQ(request.state(), PairingState::Expired);
    }
  }
}

TEST_F(PairingRequestTest, AlreadyPairedWithTheSameKeyStartsAcceptedLocally) {
  // A stored pin carrying the peer's own key makes the request start AcceptedLocally, so a local
  // decision is refused as already made.
  store_->pins[peer_.deviceId] = peer_;
  PairingRequest request = make();
  EXPECT_EQ(request.state(), PairingState::AcceptedLocally);
  EXPECT_FALSE(request.identityChanged());
  EXPECT_FALSE(request.decideLocally(request.requestId(), true, start_));
  // A peer decline still ends it, and the pin stays as it was.
  EXPECT_TRUE(request.decideRemotely(false, start_));
  EXPECT_EQ(request.state(), PairingState::Rejected);
  // The decline reaches the rejection in evaluate before any write, so the store is untouched.
  EXPECT_EQ(store_->writes, 0);
  EXPECT_EQ(store_->pins.at(peer_.deviceId), peer_);
}

TEST_F(PairingRequestTest, ChangedKeyAsksAgainAndOverwritesThePinWhenBothAccept) {
  PairedDevicePin old = peer_;
  // Same identifier with a different key: identityChanged holds and the local user must decide
  // again.
  old.keyHash = hashOf(9);
  store_->pins[peer_.deviceId] = old;
  PairingRequest request = make();
  EXPECT_EQ(request.state(), PairingState::Pending);
  EXPECT_EQ(request.previousPin(), old);
  EXPECT_TRUE(request.identityChanged());
  EXPECT_TRUE(request.decideLocally(request.requestId(), true, start_));
  EXPECT_TRUE(request.decideRemotely(true, start_));
  EXPECT_EQ(request.state(), PairingState::Paired);
  EXPECT_EQ(store_->pins.at(peer_.deviceId), peer_);
}

TEST_F(PairingRequestTest, StoreFailuresEndTheRequestInFailed) {
  // The constructor's read throws, so the request ends Failed without throwing to the caller.
  store_->readFailure = "Corrupt paired-device credential";
  const PairingRequest unreadable = make();
  EXPECT_EQ(unreadable.state(), PairingState::Failed);
  EXPECT_EQ(unreadable.errorText(), "Corrupt paired-device credential");
  store_->readFailure.clear();

  PairingRequest raced = make();
  // Another session paired the same device meanwhile.
  store_->pins[peer_.deviceId] = PairedDevicePin{peer_.deviceId, "Other", hashOf(7)};
  EXPECT_TRUE(raced.decideLocally(raced.requestId(), true, start_));
  EXPECT_TRUE(raced.decideRemotely(true, start_));
  EXPECT_EQ(raced.state(), PairingState::Failed);
  EXPECT_EQ(raced.errorText(), "Pairing pin changed during confirmation; retry pairing");
  // Failed is final, so a repeated answer is refused.
  EXPECT_FALSE(raced.decideRemotely(true, start_));
}

// Two devices with real identities and real credential stores confirm one pairing.
TEST(PairingBetweenDevicesTest, BothStoreEachOthersPinAndASecondPairingStartsAccepted) {
  testing::TempDirectory dataA;
  testing::TempDirectory dataB;
  const KeyHash hashA = localKeyHash({dataA.path(), "v1"});
  const KeyHash hashB = localKeyHash({dataB.path(), "v1"});
  auto storeA = std::make_shared<CredentialPinStore>(dataA.path(), "v1");
  auto storeB = std::make_shared<CredentialPinStore>(dataB.path(), "v1");
  const PairedDevicePin pinOfA{"device-a", "Laptop A", hashA};
  const PairedDevicePin pinOfB{"device-b", "Desktop B", hashB};
  const Clock::time_point now = Clock::now();

  // Each side builds its request from the other's pin and its own key hash; the code is symmetric,
  // so both sides show the same six digits.
  PairingRequest onA(storeA, pinOfB, hashA, now);
  PairingRequest onB(storeB, pinOfA, hashB, now);
  EXPECT_EQ(onA.code(), onB.code());
  // Each device's local accept is matched by the other device's remote accept at the same moment.
  EXPECT_TRUE(onA.decideLocally(onA.requestId(), true, now + 5s));
  EXPECT_TRUE(onB.decideRemotely(true, now + 5s));
  EXPECT_TRUE(onB.decideLocally(onB.requestId(), true, now + 8s));
  EXPECT_TRUE(onA.decideRemotely(true, now + 8s));
  EXPECT_EQ(onA.state(), PairingState::Paired);
  EXPECT_EQ(onB.state(), PairingState::Paired);
  EXPECT_EQ(storeA->readPin("device-b"), pinOfB);
  EXPECT_EQ(storeB->readPin("device-a"), pinOfA);

  // Both stores now hold the other's pin with the same key, so the new requests skip the local
  // question and one remote accept pairs A again.
  PairingRequest againOnA(storeA, pinOfB, hashA, now + 1h);
  PairingRequest againOnB(storeB, pinOfA, hashB, now + 1h);
  EXPECT_EQ(againOnA.state(), PairingState::AcceptedLocally);
  EXPECT_EQ(againOnB.state(), PairingState::AcceptedLocally);
  EXPECT_TRUE(againOnA.decideRemotely(true, now + 1h));
  EXPECT_EQ(againOnA.state(), PairingState::Paired);
}

}  // namespace
}  // namespace lumaro::remote
