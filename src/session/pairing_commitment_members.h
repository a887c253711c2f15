#pragma once

#include <optional>
#include <string>

#include "trust/pairing_commitment.h"
#include "wire/frame.h"
#include "wire/json_value.h"

namespace lumaro::remote {

// The wire form of the pairing commitment extension (trust/pairing_commitment.h). A
// Viewer that has it adds "pairingCommitment" (64 lower-case hex digits) to its
// ClientHello; a Host that has it and finds the member answers with "pairingNonce" (32
// hex digits) in its ServerHello; then, and only then, the Viewer opens its commitment
// with a PairingNonce message {"nonce":<32 hex digits>} before the pairing exchange.
// Peers without the extension ignore the Hello member they do not read, never receive
// the PairingNonce message, and both sides keep the designed code.
//
// Readers raise WireError "Invalid JSON value/schema" for a member that is present but not
// exactly the hex digits of its size.

// ,"pairingCommitment":"<hex>" — appended to the start of the ClientHello document.
std::string pairingCommitmentMember(const PairingCommitment& commitment);
std::optional<PairingCommitment> readPairingCommitmentMember(const wire::JsonValue& clientHello);

// ,"pairingNonce":"<hex>" — appended to the start of the ServerHello document.
std::string pairingNonceMember(const PairingNonce& hostNonce);
std::optional<PairingNonce> readPairingNonceMember(const wire::JsonValue& serverHello);

// The Viewer's PairingNonce payload: {"nonce":"<hex>"}.
std::string pairingNonceRevealPayload(const PairingNonce& viewerNonce);

// The Host's side: frame must be the Viewer's PairingNonce ("Unexpected handshake
// message" otherwise) opening commitment ("Pairing commitment does not match" otherwise).
// Returns the two nonces of the attempt.
PairingNonces readPairingNonceReveal(const wire::Frame& frame, const PairingCommitment& commitment,
                                     const PairingNonce& hostNonce);

}  // namespace lumaro::remote
