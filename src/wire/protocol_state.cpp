/*
 * Runs the ProtocolState session machine. Each step checks the current state through require,
 * validates its arguments, then moves state_ and, where relevant, streamPhase_ and inputState_.
 * The path is begin, secureTransport, then either beginPairing and confirmPairing or consent
 * alone, then grantConsent and startStream, with suspend and resume alternating after that. close
 * and fail end the machine. Every refusal goes through refuse or require before any field is
 * written, which is what keeps a refused step from changing anything. inputState_ is 0, the
 * control bit after a grant or suspension, or an allowed value plus one.
 */
#include "wire/protocol_state.h"

#include <utility>

#include "wire/control_messages.h"

namespace lumaro::remote::wire {
namespace {

// With view and control as the low two bits (1 and 2, per the tests' values) this is 3. So the
// plain greater-than in checkCapabilities also rejects any value with a higher bit set.
constexpr std::uint32_t kAllCapabilities = kCapabilityView | kCapabilityControl;

bool refuse(std::string& error, const char* text) {
  error = text;
  return false;
}

// Returns the control bit's own value, not a boolean: 2 when control is granted, 0 for view only.
std::uint8_t controlBit(std::uint32_t capabilities) {
  return static_cast<std::uint8_t>(capabilities & kCapabilityControl);
}

}  // namespace

// The error text is built from the step name, and the tests expect exactly "<step> is invalid in
// the current state".
bool ProtocolState::require(SessionState required, const char* step, std::string& error) const {
  if (state_ == required) return true;
  error = std::string(step) + " is invalid in the current state";
  return false;
}

bool ProtocolState::begin(ProtocolRole role, std::string peerId, std::uint32_t requested,
                          std::string& error) {
  // Checked before the arguments, so Closed and Failed machines also answer "a session is already
  // active" and are never reused.
  if (state_ != SessionState::Idle) return refuse(error, "a session is already active");
  // Rejects None and any cast value other than Host and Viewer, such as 3.
  if ((role != ProtocolRole::Host && role != ProtocolRole::Viewer) || peerId.empty()) {
    return refuse(error, "role and peer identity are required");
  }
  if (!checkCapabilities(requested, error)) return false;
  if ((requested & kCapabilityView) == 0) return refuse(error, "desktop viewing is required");
  *this = ProtocolState{};
  // The reset above runs only after every check has passed, so a refused begin leaves all fields
  // as they were.
  role_ = role;
  peerId_ = std::move(peerId);
  requested_ = requested;
  state_ = SessionState::Started;
  return true;
}

bool ProtocolState::secureTransport(std::string& error) {
  if (!require(SessionState::Started, "secure transport", error)) return false;
  secured_ = true;
  state_ = SessionState::Secured;
  return true;
}

bool ProtocolState::beginPairing(std::string& error) {
  if (!require(SessionState::Secured, "pairing", error)) return false;
  if (!secured_) return refuse(error, "pairing requires a secured transport");
  state_ = SessionState::Pairing;
  return true;
}

bool ProtocolState::confirmPairing(std::string& error) {
  if (!require(SessionState::Pairing, "pair confirmation", error)) return false;
  paired_ = true;
  state_ = SessionState::Authorized;
  return true;
}

// A second route to Authorized that leaves paired_ false; pairing and consent both start from
// Secured.
bool ProtocolState::consent(std::string& error) {
  if (!require(SessionState::Secured, "consent", error)) return false;
  if (!secured_) return refuse(error, "consent requires a secured transport");
  state_ = SessionState::Authorized;
  return true;
}

bool ProtocolState::grantConsent(std::uint32_t granted, std::string& error) {
  if (!require(SessionState::Authorized, "consent grant", error)) return false;
  if (!checkCapabilities(granted, error)) return false;
  // The grant must be a subset of the request: requested 1 with granted 3 gives 3 & ~1 = 2, which
  // is refused.
  if ((granted & ~requested_) != 0) {
    return refuse(error, "granted capabilities were not requested");
  }
  if ((granted & kCapabilityView) == 0) return refuse(error, "desktop viewing must be granted");
  granted_ = granted;
  state_ = SessionState::Consented;
  // The phase already becomes ChannelsNegotiated here, so negotiateChannels only repeats it and
  // startStream does not need it first.
  streamPhase_ = StreamPhase::ChannelsNegotiated;
  // Granted 3 gives inputState_ 2; granted 1 gives 0.
  inputState_ = controlBit(granted_);
  return true;
}

bool ProtocolState::negotiateChannels(std::string& error) {
  if (!require(SessionState::Consented, "channel negotiation", error)) return false;
  // Leaves state_ at Consented, so it can be called any number of times before startStream.
  streamPhase_ = StreamPhase::ChannelsNegotiated;
  return true;
}

bool ProtocolState::startStream(std::string& error) {
  if (!require(SessionState::Consented, "stream start", error)) return false;
  state_ = SessionState::Streaming;
  streamPhase_ = StreamPhase::Streaming;
  return true;
}

bool ProtocolState::suspendStream(std::string& error) {
  if (!require(SessionState::Streaming, "stream suspension", error)) return false;
  state_ = SessionState::Suspended;
  streamPhase_ = StreamPhase::Suspended;
  // Drops any value set by allowInput back to the control bit, and resumeStream does not restore
  // it. Example: allowInput(5) stores 6, and suspension then stores 2.
  inputState_ = controlBit(granted_);
  return true;
}

bool ProtocolState::resumeStream(std::string& error) {
  if (!require(SessionState::Suspended, "stream resume", error)) return false;
  state_ = SessionState::Streaming;
  streamPhase_ = StreamPhase::Streaming;
  return true;
}

bool ProtocolState::revokeControl(std::string& error) {
  if (state_ != SessionState::Streaming && state_ != SessionState::Suspended) {
    return refuse(error, "control can only be revoked during a session");
  }
  // Keeps the view bit: granted 3 becomes 1, so later allowInput calls fail the control check.
  granted_ &= ~kCapabilityControl;
  inputState_ = 0;
  return true;
}

bool ProtocolState::allowInput(std::uint32_t value, std::string& error) {
  if (state_ != SessionState::Streaming || streamPhase_ != StreamPhase::Streaming) {
    return refuse(error, "input requires an active desktop stream");
  }
  if ((granted_ & kCapabilityControl) == 0) return refuse(error, "remote control was not granted");
  // value + 1 must fit in the byte and must not become 0, which means no input. So 254 stores 255
  // and 0 stores 1.
  if (value >= 255) return refuse(error, "unsupported input value");
  inputState_ = static_cast<std::uint8_t>(value + 1);
  return true;
}

void ProtocolState::close() {
  // An unused machine stays Idle and can still begin. Closing changes only state, phase and input,
  // so role, grants and peer stay readable.
  if (state_ == SessionState::Idle) return;
  state_ = SessionState::Closed;
  streamPhase_ = StreamPhase::None;
  inputState_ = 0;
}

// Works from any state, Idle included, and afterwards begin refuses because state_ is no longer
// Idle.
void ProtocolState::fail(std::string reason) {
  reason_ = std::move(reason);
  state_ = SessionState::Failed;
  streamPhase_ = StreamPhase::None;
  inputState_ = 0;
}

bool ProtocolState::checkCapabilities(std::uint32_t value, std::string& error) {
  // 0 passes here; begin and grantConsent enforce the view requirement separately.
  if (value > kAllCapabilities) return refuse(error, "unsupported capability requested");
  return true;
}

}  // namespace lumaro::remote::wire
