/*
 * Converts the pairing commitment extension's values to and from JSON: fixed-size byte arrays are
 * written as lower-case hex, either as members appended to a Hello or as the reveal payload, and
 * readers parse them back. A reader rejects a member that is not exactly the expected number of
 * lower-case hex digits. readPairingNonceReveal combines parsing with opensPairingCommitment, so
 * the nonce pair it returns has already been checked against the Viewer's commitment.
 */
#include "session/pairing_commitment_members.h"

#include <span>
#include <stdexcept>
#include <string_view>

#include "net/key_hash.h"
#include "wire/json_reader.h"
#include "wire/message_type.h"
#include "wire/wire_error.h"

namespace lumaro::remote {
namespace {

constexpr std::string_view kCommitmentName = "pairingCommitment";
constexpr std::string_view kNonceName = "pairingNonce";

// Only lower-case digits are accepted; 'A' returns -1, so upper-case hex is rejected.
int hexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// Exactly 2 * bytes.size() lower-case hex digits into bytes.
template <std::size_t N>
std::array<std::uint8_t, N> fromHex(const wire::JsonValue& value) {
  const std::string& text = value.asString(2 * N);
  std::array<std::uint8_t, N> bytes{};
  // A string that is too short passes asString but fails here, for example 30 digits where N is
  // 16.
  if (text.size() != 2 * N) throw wire::WireError("Invalid JSON value/schema");
  for (std::size_t i = 0; i < N; ++i) {
    const int high = hexDigit(text[2 * i]);
    const int low = hexDigit(text[2 * i + 1]);
    if (high < 0 || low < 0) throw wire::WireError("Invalid JSON value/schema");
    // For example, "0f" gives high 0 and low 15, so the byte is 0 * 16 + 15 = 15.
    bytes[i] = static_cast<std::uint8_t>(high * 16 + low);
  }
  return bytes;
}

std::string member(std::string_view name, std::span<const std::uint8_t> bytes) {
  // The leading comma means the member is appended after an existing member of an object that is
  // still open.
  return ",\"" + std::string(name) + "\":\"" + lowerHex(bytes) + "\"";
}

}  // namespace

std::string pairingCommitmentMember(const PairingCommitment& commitment) {
  return member(kCommitmentName, commitment);
}

std::optional<PairingCommitment> readPairingCommitmentMember(const wire::JsonValue& clientHello) {
  const wire::JsonValue* value = clientHello.optionalMember(kCommitmentName);
  if (!value) return std::nullopt;
  // 32 bytes, so the value must be 64 hex digits.
  return fromHex<32>(*value);
}

std::string pairingNonceMember(const PairingNonce& hostNonce) {
  return member(kNonceName, hostNonce);
}

std::optional<PairingNonce> readPairingNonceMember(const wire::JsonValue& serverHello) {
  const wire::JsonValue* value = serverHello.optionalMember(kNonceName);
  if (!value) return std::nullopt;
  // 16 bytes, so the value must be 32 hex digits.
  return fromHex<16>(*value);
}

std::string pairingNonceRevealPayload(const PairingNonce& viewerNonce) {
  return "{\"nonce\":\"" + lowerHex(viewerNonce) + "\"}";
}

PairingNonces readPairingNonceReveal(const wire::Frame& frame, const PairingCommitment& commitment,
                                     const PairingNonce& hostNonce) {
  // The type is checked first, so a Viewer that skips its opening gets "Unexpected handshake
  // message", not a commitment mismatch.
  if (!frame.is(wire::MessageType::PairingNonce)) {
    throw std::runtime_error("Unexpected handshake message");
  }
  const PairingNonce viewerNonce = fromHex<16>(wire::parseJson(frame.payload).member("nonce"));
  if (!opensPairingCommitment(commitment, viewerNonce)) {
    throw std::runtime_error("Pairing commitment does not match");
  }
  // The Viewer's nonce comes first, the order in which the tests build PairingNonces.
  return PairingNonces{viewerNonce, hostNonce};
}

}  // namespace lumaro::remote
