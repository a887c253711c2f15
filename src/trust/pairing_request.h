#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "net/key_hash.h"
#include "trust/pairing_commitment.h"
#include "trust/pin_store.h"

namespace lumaro::remote {

// 0 and 1 are open; 2 to 5 are final.
enum class PairingState : int {
  Pending = 0,          // waiting for the local user
  AcceptedLocally = 1,  // waiting for the peer
  Paired = 2,           // both accepted, pin written
  Rejected = 3,
  Expired = 4,
  Failed = 5,
};

// One pairing attempt with one peer: its identifier for the UI, its code, its 120-second
// life and the two decisions. The clock is passed in by every call, so the owner decides
// what "now" is. Used by one thread (the session's); not thread-safe.
class PairingRequest {
 public:
  using Clock = std::chrono::steady_clock;
  static constexpr std::chrono::seconds kLifetime{120};

  // Throws PairingError for an invalid peer text, a zero key hash, or a failing random
  // generator or hash. A store that cannot be read ends the request in state failed.
  // With nonces (both devices took part in the commitment extension) the code is
  // committedPairingCode; without, the designed pairingCode.
  //
  // direction, when given, is the way this attempt goes; it is recorded beside the pin
  // once paired. A peer that asks to view this device (PeerViewedThisDevice) counts as
  // paired only when the store records that it was paired that way with this key: a
  // device this one only ever viewed is asked about like a new one.
  PairingRequest(std::shared_ptr<PinStore> store, PairedDevicePin peer, const KeyHash& localKeyHash,
                 Clock::time_point now, const std::optional<PairingNonces>& nonces = std::nullopt,
                 std::optional<PairingDirection> direction = std::nullopt);

  // The local user's answer for the request it was shown; false when not taken.
  bool decideLocally(std::string_view requestId, bool accept, Clock::time_point now);
  // The peer's answer; false when not taken.
  bool decideRemotely(bool accept, Clock::time_point now);
  // Applies the 120-second limit without a decision.
  void expire(Clock::time_point now);

  PairingState state() const { return state_; }
  bool isOpen() const {
    return state_ == PairingState::Pending || state_ == PairingState::AcceptedLocally;
  }
  const std::string& requestId() const { return requestId_; }
  const std::string& code() const { return code_; }
  const PairedDevicePin& peer() const { return peer_; }
  const std::optional<PairedDevicePin>& previousPin() const { return previousPin_; }
  // A stored pin exists for the peer's identifier with another key.
  bool identityChanged() const {
    return previousPin_.has_value() && previousPin_->keyHash != peer_.keyHash;
  }
  const std::string& errorText() const { return errorText_; }
  Clock::time_point expiresAt() const { return expiresAt_; }

 private:
  void evaluate();
  // This attempt needs a direction the store does not record for the peer's key.
  bool directionMissing() const;
  void expireLocally();

  std::shared_ptr<PinStore> store_;
  std::optional<PairingDirection> direction_;
  PairedDevicePin peer_;
  std::optional<PairedDevicePin> previousPin_;
  bool localAccepted_ = false;
  bool localDecided_ = false;
  bool remoteAccepted_ = false;
  bool remoteDecided_ = false;
  Clock::time_point expiresAt_;
  std::string requestId_;
  std::string code_;
  std::string errorText_;
  PairingState state_ = PairingState::Pending;
};

}  // namespace lumaro::remote
