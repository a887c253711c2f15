/*
 * Runs one pairing attempt as a small state machine. The constructor validates the peer, draws a
 * random request identifier, computes the code and reads any stored pin. decideLocally and
 * decideRemotely then each accept one answer, and evaluate moves the state. Expiry is checked
 * against the time each call passes in, and the pin is written only when both sides have accepted.
 */
#include "trust/pairing_request.h"

#include <array>

#include "base/secure_random.h"
#include "trust/pairing_code.h"

namespace lumaro::remote {

PairingRequest::PairingRequest(std::shared_ptr<PinStore> store, PairedDevicePin peer,
                               const KeyHash& localKeyHash, Clock::time_point now,
                               const std::optional<PairingNonces>& nonces,
                               std::optional<PairingDirection> direction)
    : store_(std::move(store)), direction_(direction), peer_(std::move(peer)) {
  if (!store_) {
    throw PairingError("Pairing requires a pin store");
  }
  // The device identifier must be nonempty; the name may be empty; both are bounded in bytes.
  checkIdentityText(peer_.deviceId, kMaxDeviceIdBytes, /*allowEmpty=*/false);
  checkIdentityText(peer_.name, kMaxDeviceNameBytes, /*allowEmpty=*/true);
  std::array<std::uint8_t, 16> random{};
  if (!base::fillSecureRandom(random)) {
    throw PairingError("Pairing request RNG failed");
  }
  requestId_ = lowerHex(random);
  code_ = nonces ? committedPairingCode(localKeyHash, peer_.keyHash, *nonces)
                 : pairingCode(localKeyHash, peer_.keyHash);
  expiresAt_ = now + kLifetime;
  // A failing read does not throw: the object is built in state Failed, carrying the store's text.
  try {
    previousPin_ = store_->readPin(peer_.deviceId);
  } catch (const std::exception& failure) {
    errorText_ = failure.what();
    state_ = PairingState::Failed;
    return;
  }
  // A stored pin with this same key skips the local question, unless this attempt's direction is
  // not yet recorded for that key.
  if (previousPin_ && previousPin_->keyHash == peer_.keyHash && !directionMissing()) {
    // Already paired with this very key: the local user is not asked again.
    localDecided_ = true;
    localAccepted_ = true;
    state_ = PairingState::AcceptedLocally;
  }
}

bool PairingRequest::directionMissing() const {
  // Only PeerViewedThisDevice is checked; any other direction, or none, never holds the request
  // back.
  if (direction_ != PairingDirection::PeerViewedThisDevice) return false;
  try {
    return (store_->readDirections(peer_.deviceId, peer_.keyHash) & directionBit(*direction_)) == 0;
  } catch (const std::exception&) {
    return true;  // unknown: ask
  }
}

void PairingRequest::expireLocally() {
  localDecided_ = true;
  localAccepted_ = false;
  state_ = PairingState::Expired;
}

void PairingRequest::evaluate() {
  // A decline from either side wins at once, even before the other side answers.
  if ((localDecided_ && !localAccepted_) || (remoteDecided_ && !remoteAccepted_)) {
    state_ = PairingState::Rejected;
    return;
  }
  if (!localDecided_) {
    return;
  }
  if (!remoteDecided_) {
    state_ = PairingState::AcceptedLocally;
    return;
  }
  try {
    // previousPin_ is the expected current pin, so a store that compares it can refuse a pin that
    // changed since construction.
    store_->writePin(peer_, previousPin_);
    if (direction_) store_->recordDirection(peer_.deviceId, peer_.keyHash, *direction_);
    state_ = PairingState::Paired;
  } catch (const std::exception& failure) {
    errorText_ = failure.what();
    state_ = PairingState::Failed;
  }
}

bool PairingRequest::decideLocally(std::string_view requestId, bool accept, Clock::time_point now) {
  if (!isOpen()) {
    return false;
  }
  // Expiry is checked before the identifier, so a late call carrying a wrong identifier still
  // expires the request.
  if (now >= expiresAt_) {
    expireLocally();
    return false;
  }
  if (localDecided_ || requestId != requestId_) {
    return false;
  }
  localDecided_ = true;
  localAccepted_ = accept;
  evaluate();
  return true;
}

bool PairingRequest::decideRemotely(bool accept, Clock::time_point now) {
  if (!isOpen()) {
    return false;
  }
  if (now >= expiresAt_) {
    expireLocally();
    return false;
  }
  if (remoteDecided_) {
    return false;
  }
  remoteDecided_ = true;
  remoteAccepted_ = accept;
  evaluate();
  return true;
}

void PairingRequest::expire(Clock::time_point now) {
  if (isOpen() && now >= expiresAt_) {
    expireLocally();
  }
}

}  // namespace lumaro::remote
