#pragma once

#include <cstdint>
#include <string>

namespace lumaro::remote::wire {

// Which end of the control connection a session is.
enum class ProtocolRole : std::uint8_t { None = 0, Host = 1, Viewer = 2 };

// The steps of one control session, in the order the session takes them.
enum class SessionState : std::uint8_t {
  Idle = 0,
  Started = 1,
  Secured = 2,
  Pairing = 3,
  Authorized = 4,
  Consented = 5,
  Streaming = 6,
  Suspended = 7,
  Closed = 8,
  Failed = 9,
};

enum class StreamPhase : std::uint8_t {
  None = 0,
  ChannelsNegotiated = 1,
  Streaming = 2,
  Suspended = 3,
};

// The protocol state of one control session: role, peer, capabilities requested
// and granted, and which steps have happened. Each operation either performs its
// transition and returns true, or leaves every field unchanged, writes the reason
// into `error` and returns false; the session then fails with that text. A machine
// that reached Closed or Failed accepts no further step: a new session uses a new
// machine. No I/O and no lock: it belongs to the session thread, which hands
// copies of the fields to its workers.
class ProtocolState {
 public:
  // Idle only. role must be Host or Viewer (another value is refused like a missing
  // role), peerId not empty, requested at most 3 with the view bit.
  bool begin(ProtocolRole role, std::string peerId, std::uint32_t requested, std::string& error);
  bool secureTransport(std::string& error);
  bool beginPairing(std::string& error);
  bool confirmPairing(std::string& error);
  // Authorizes without pairing (a trusted peer).
  bool consent(std::string& error);
  bool grantConsent(std::uint32_t granted, std::string& error);
  bool negotiateChannels(std::string& error);
  bool startStream(std::string& error);
  bool suspendStream(std::string& error);
  bool resumeStream(std::string& error);
  bool revokeControl(std::string& error);
  // inputState becomes value + 1, so value must stay below 255: a larger value would
  // wrap to 0 (input off) or be cut, and is refused with "unsupported input value".
  bool allowInput(std::uint32_t value, std::string& error);
  // Any state but Idle becomes Closed; Idle stays Idle.
  void close();
  // Any state becomes Failed with the reason kept.
  void fail(std::string reason);
  // value at most 3.
  static bool checkCapabilities(std::uint32_t value, std::string& error);

  ProtocolRole role() const { return role_; }
  SessionState state() const { return state_; }
  StreamPhase streamPhase() const { return streamPhase_; }
  std::uint8_t inputState() const { return inputState_; }
  std::uint32_t requested() const { return requested_; }
  std::uint32_t granted() const { return granted_; }
  bool secured() const { return secured_; }
  bool paired() const { return paired_; }
  const std::string& peerId() const { return peerId_; }
  const std::string& reason() const { return reason_; }

 private:
  bool require(SessionState required, const char* step, std::string& error) const;

  ProtocolRole role_ = ProtocolRole::None;
  SessionState state_ = SessionState::Idle;
  StreamPhase streamPhase_ = StreamPhase::None;
  std::uint8_t inputState_ = 0;
  std::uint32_t requested_ = 0;
  std::uint32_t granted_ = 0;
  bool secured_ = false;
  bool paired_ = false;
  std::string peerId_;
  std::string reason_;
};

}  // namespace lumaro::remote::wire
