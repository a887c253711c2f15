/*
 * Tests ProtocolState. machineIn replays the normal session path up to a wanted state: begin with
 * view and control, secure, pair, grant 3, stream, suspend. fieldsOf snapshots every getter so a
 * test can prove that a refused step changed nothing. The tests try each step in every other state
 * and walk the full path for both roles and for a view-only grant. They also check the argument
 * refusals of begin, grantConsent and allowInput, suspend, resume and revoke, consent without
 * pairing, and the end states close and fail.
 */
#include "wire/protocol_state.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <tuple>
#include <vector>

#include "wire/control_messages.h"

namespace lumaro::remote::wire {
namespace {

using Op = std::function<bool(ProtocolState&, std::string&)>;

// Every field at once, so a refused step can be shown to have changed nothing.
auto fieldsOf(const ProtocolState& s) {
  // A tuple of all ten getters compares element-wise with ==, strings included, so one EXPECT_EQ
  // covers every field.
  return std::make_tuple(s.role(), s.state(), s.streamPhase(), s.inputState(), s.requested(),
                         s.granted(), s.secured(), s.paired(), s.peerId(), s.reason());
}

// ASSERT_TRUE inside a void helper ends only this helper. The calling machineIn goes on, and its
// state check then reports the wrong state as well.
void must(bool ok, const std::string& error) { ASSERT_TRUE(ok) << error; }

// A machine driven along the session's path up to `target`; requested 3, granted 3.
ProtocolState machineIn(SessionState target) {
  ProtocolState s;
  std::string error;
  if (target == SessionState::Idle) return s;
  // Closed and Failed are reached straight from Started, not from the end of the path, so the
  // grants stay at 0.
  if (target == SessionState::Closed || target == SessionState::Failed) {
    must(s.begin(ProtocolRole::Host, "peer", kCapabilityViewAndControl, error), error);
    if (target == SessionState::Closed) {
      s.close();
    } else {
      s.fail("broken");
    }
    return s;
  }
  // Each entry pairs an operation with the state it reaches; the order is the session path, with
  // negotiateChannels left out because grantConsent already sets the phase.
  const std::vector<std::pair<SessionState, Op>> path = {
      {SessionState::Started,
       [](ProtocolState& m, std::string& e) {
         return m.begin(ProtocolRole::Host, "peer", kCapabilityViewAndControl, e);
       }},
      {SessionState::Secured,
       [](ProtocolState& m, std::string& e) { return m.secureTransport(e); }},
      {SessionState::Pairing, [](ProtocolState& m, std::string& e) { return m.beginPairing(e); }},
      {SessionState::Authorized,
       [](ProtocolState& m, std::string& e) { return m.confirmPairing(e); }},
      {SessionState::Consented,
       [](ProtocolState& m, std::string& e) { return m.grantConsent(3, e); }},
      {SessionState::Streaming, [](ProtocolState& m, std::string& e) { return m.startStream(e); }},
      {SessionState::Suspended,
       [](ProtocolState& m, std::string& e) { return m.suspendStream(e); }},
  };
  // Runs the operations in order and stops after the one that reaches the target. For Authorized
  // that is begin, secureTransport, beginPairing and confirmPairing; for Suspended all seven run.
  for (const auto& [reached, op] : path) {
    must(op(s, error), error);
    if (reached == target) break;
  }
  // Catches a path step that failed or a target the loop never reached.
  EXPECT_EQ(s.state(), target);
  return s;
}

// All ten states, so the sweeps below visit every state each step must refuse.
const std::vector<SessionState> kAllStates = {SessionState::Idle,       SessionState::Started,
                                              SessionState::Secured,    SessionState::Pairing,
                                              SessionState::Authorized, SessionState::Consented,
                                              SessionState::Streaming,  SessionState::Suspended,
                                              SessionState::Closed,     SessionState::Failed};

// Each step is tried in every state except its own. Every case must fail with the require text
// built from the step's name, and no field may change.
TEST(ProtocolStateTest, EachStepIsRefusedOutsideItsStateWithoutChangingAnything) {
  struct Step {
    const char* name;
    SessionState required;
    Op op;
  };
  // The names must match the strings the implementation passes to require, because the expected
  // error is built from them. Both pairing and consent require Secured.
  const std::vector<Step> steps = {
      {"secure transport", SessionState::Started,
       [](ProtocolState& m, std::string& e) { return m.secureTransport(e); }},
      {"pairing", SessionState::Secured,
       [](ProtocolState& m, std::string& e) { return m.beginPairing(e); }},
      {"pair confirmation", SessionState::Pairing,
       [](ProtocolState& m, std::string& e) { return m.confirmPairing(e); }},
      {"consent", SessionState::Secured,
       [](ProtocolState& m, std::string& e) { return m.consent(e); }},
      {"consent grant", SessionState::Authorized,
       [](ProtocolState& m, std::string& e) { return m.grantConsent(1, e); }},
      {"channel negotiation", SessionState::Consented,
       [](ProtocolState& m, std::string& e) { return m.negotiateChannels(e); }},
      {"stream start", SessionState::Consented,
       [](ProtocolState& m, std::string& e) { return m.startStream(e); }},
      {"stream suspension", SessionState::Streaming,
       [](ProtocolState& m, std::string& e) { return m.suspendStream(e); }},
      {"stream resume", SessionState::Suspended,
       [](ProtocolState& m, std::string& e) { return m.resumeStream(e); }},
  };
  for (const Step& step : steps) {
    for (SessionState state : kAllStates) {
      // The one state where the step is allowed is skipped.
      if (state == step.required) continue;
      SCOPED_TRACE(std::string(step.name) + " in state " + std::to_string(static_cast<int>(state)));
      ProtocolState s = machineIn(state);
      const auto before = fieldsOf(s);
      std::string error;
      EXPECT_FALSE(step.op(s, error));
      EXPECT_EQ(error, std::string(step.name) + " is invalid in the current state");
      EXPECT_EQ(fieldsOf(s), before);
    }
  }
}

// Walks the whole path field by field. Each case gives the inputState expected after the grant
// (the control bit) and after allowInput(1) (1 + 1 = 2).
TEST(ProtocolStateTest, SessionPathSetsEveryFieldForBothRoles) {
  struct Case {
    ProtocolRole role;
    std::uint32_t requested;
    std::uint32_t granted;
    std::uint8_t inputAfterGrant;
    std::uint8_t inputAfterAllow;  // 0: allowInput is not called (view only)
  };
  // The third case grants only view from a view-and-control request; the fourth requests view
  // only.
  const Case cases[] = {
      {ProtocolRole::Host, 3, 3, 2, 2},
      {ProtocolRole::Viewer, 3, 3, 2, 2},
      {ProtocolRole::Viewer, 3, 1, 0, 0},
      {ProtocolRole::Host, 1, 1, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(static_cast<int>(c.role)) + " requested " +
                 std::to_string(c.requested) + " granted " + std::to_string(c.granted));
    ProtocolState s;
    std::string error;
    ASSERT_TRUE(s.begin(c.role, "peer-device", c.requested, error)) << error;
    // After begin, only role, state, requested and peer are set: granted 0, not secured, not
    // paired, no reason.
    EXPECT_EQ(fieldsOf(s), std::make_tuple(c.role, SessionState::Started, StreamPhase::None,
                                           std::uint8_t{0}, c.requested, 0u, false, false,
                                           std::string("peer-device"), std::string()));
    ASSERT_TRUE(s.secureTransport(error)) << error;
    EXPECT_TRUE(s.secured());
    ASSERT_TRUE(s.beginPairing(error)) << error;
    EXPECT_EQ(s.state(), SessionState::Pairing);
    EXPECT_FALSE(s.paired());
    ASSERT_TRUE(s.confirmPairing(error)) << error;
    EXPECT_EQ(s.state(), SessionState::Authorized);
    EXPECT_TRUE(s.paired());
    ASSERT_TRUE(s.grantConsent(c.granted, error)) << error;
    EXPECT_EQ(s.state(), SessionState::Consented);
    EXPECT_EQ(s.granted(), c.granted);
    EXPECT_EQ(s.streamPhase(), StreamPhase::ChannelsNegotiated);
    EXPECT_EQ(s.inputState(), c.inputAfterGrant);
    ASSERT_TRUE(s.negotiateChannels(error)) << error;
    ASSERT_TRUE(s.startStream(error)) << error;
    EXPECT_EQ(s.state(), SessionState::Streaming);
    EXPECT_EQ(s.streamPhase(), StreamPhase::Streaming);
    // When control was not granted, the stream is running, so the refusal comes from the control
    // check and not from the state check.
    if (c.inputAfterAllow != 0) {
      ASSERT_TRUE(s.allowInput(1, error)) << error;
    } else {
      EXPECT_FALSE(s.allowInput(1, error));
      EXPECT_EQ(error, "remote control was not granted");
    }
    EXPECT_EQ(s.inputState(), c.inputAfterAllow);
  }
}

TEST(ProtocolStateTest, BeginRefusesMissingOrUnsupportedValues) {
  struct Case {
    const char* name;
    ProtocolRole role;
    const char* peer;
    std::uint32_t requested;
    const char* error;
  };
  // Role and peer are checked before capabilities. Requested 4 fails the range check, while 2 and
  // 0 pass it and fail the view check.
  const Case cases[] = {
      {"no role", ProtocolRole::None, "peer", 1, "role and peer identity are required"},
      {"role outside the set", static_cast<ProtocolRole>(3), "peer", 1,
       "role and peer identity are required"},
      {"empty peer", ProtocolRole::Viewer, "", 1, "role and peer identity are required"},
      {"unknown capability bit", ProtocolRole::Viewer, "peer", 4,
       "unsupported capability requested"},
      {"control without view", ProtocolRole::Host, "peer", 2, "desktop viewing is required"},
      {"nothing requested", ProtocolRole::Host, "peer", 0, "desktop viewing is required"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ProtocolState s;
    std::string error;
    EXPECT_FALSE(s.begin(c.role, c.peer, c.requested, error));
    EXPECT_EQ(error, c.error);
    // Compared with a fresh machine, which proves that a refused begin wrote nothing.
    EXPECT_EQ(fieldsOf(s), fieldsOf(ProtocolState{}));
  }
}

// Closed and Failed are refused too, with the same "already active" text.
TEST(ProtocolStateTest, BeginRefusesEveryStateButIdle) {
  for (SessionState state : kAllStates) {
    if (state == SessionState::Idle) continue;
    SCOPED_TRACE(static_cast<int>(state));
    ProtocolState s = machineIn(state);
    const auto before = fieldsOf(s);
    std::string error;
    EXPECT_FALSE(s.begin(ProtocolRole::Viewer, "other", kCapabilityView, error));
    EXPECT_EQ(error, "a session is already active");
    EXPECT_EQ(fieldsOf(s), before);
  }
}

TEST(ProtocolStateTest, GrantConsentRefusesCapabilitiesOutsideTheRequest) {
  struct Case {
    std::uint32_t requested;
    std::uint32_t granted;
    const char* error;
  };
  // Checks run in a fixed order. 4 and 7 fail the range check first, even though 7 contains the
  // requested bits. 1/3 fails the subset check. 3/2 and 3/0 fail the view check.
  const Case cases[] = {
      {3, 4, "unsupported capability requested"},        {3, 7, "unsupported capability requested"},
      {1, 3, "granted capabilities were not requested"}, {3, 2, "desktop viewing must be granted"},
      {3, 0, "desktop viewing must be granted"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.requested) + " / " + std::to_string(c.granted));
    ProtocolState s;
    std::string error;
    // The && chain stops at the first failing step, so error holds that step's message.
    ASSERT_TRUE(s.begin(ProtocolRole::Host, "peer", c.requested, error) &&
                s.secureTransport(error) && s.beginPairing(error) && s.confirmPairing(error))
        << error;
    const auto before = fieldsOf(s);
    EXPECT_FALSE(s.grantConsent(c.granted, error));
    EXPECT_EQ(error, c.error);
    EXPECT_EQ(fieldsOf(s), before);
  }
}

TEST(ProtocolStateTest, AllowInputNeedsARunningStreamGrantedControlAndAStorableValue) {
  std::string error;
  // Every state but Streaming is refused, Suspended included, where the phase is also Suspended.
  for (SessionState state : kAllStates) {
    if (state == SessionState::Streaming) continue;
    SCOPED_TRACE(static_cast<int>(state));
    ProtocolState s = machineIn(state);
    EXPECT_FALSE(s.allowInput(1, error));
    EXPECT_EQ(error, "input requires an active desktop stream");
  }

  ProtocolState s = machineIn(SessionState::Streaming);
  // Each value is at least 255, so value + 1 would not fit in the byte; 0xFFFFFFFF + 1 wraps to 0
  // even in 32 bits.
  for (std::uint32_t value : {255u, 256u, 0x101u, 0xFFFFFFFFu}) {
    SCOPED_TRACE(value);
    const auto before = fieldsOf(s);
    EXPECT_FALSE(s.allowInput(value, error));
    EXPECT_EQ(error, "unsupported input value");
    EXPECT_EQ(fieldsOf(s), before);
  }
  // The two boundaries that are accepted: 254 stores 255 and 0 stores 1.
  ASSERT_TRUE(s.allowInput(254, error)) << error;
  EXPECT_EQ(s.inputState(), 255);
  ASSERT_TRUE(s.allowInput(0, error)) << error;
  EXPECT_EQ(s.inputState(), 1);
}

TEST(ProtocolStateTest, SuspendResumeAndRevokeControl) {
  std::string error;
  ProtocolState s = machineIn(SessionState::Streaming);
  // allowInput(5) stores 6, which suspension replaces with the control bit 2.
  ASSERT_TRUE(s.allowInput(5, error)) << error;
  ASSERT_TRUE(s.suspendStream(error)) << error;
  EXPECT_EQ(s.streamPhase(), StreamPhase::Suspended);
  EXPECT_EQ(s.inputState(), 2);  // back to the control bit, not the allowed value
  EXPECT_FALSE(s.allowInput(1, error));
  EXPECT_EQ(error, "input requires an active desktop stream");
  ASSERT_TRUE(s.resumeStream(error)) << error;
  EXPECT_EQ(s.state(), SessionState::Streaming);
  EXPECT_EQ(s.streamPhase(), StreamPhase::Streaming);

  // Revoking while Streaming leaves only view: granted goes from 3 to 1 and input from 2 to 0.
  ASSERT_TRUE(s.revokeControl(error)) << error;
  EXPECT_EQ(s.granted(), 1u);
  EXPECT_EQ(s.inputState(), 0);
  EXPECT_FALSE(s.allowInput(1, error));
  EXPECT_EQ(error, "remote control was not granted");

  // Idle, Consented and Closed all fall outside Streaming and Suspended.
  for (SessionState state : {SessionState::Idle, SessionState::Consented, SessionState::Closed}) {
    ProtocolState other = machineIn(state);
    EXPECT_FALSE(other.revokeControl(error));
    EXPECT_EQ(error, "control can only be revoked during a session");
  }
}

// consent leaves paired false, and grantConsent(1) still succeeds because the request was 3.
TEST(ProtocolStateTest, ConsentSkipsPairingFromSecured) {
  std::string error;
  ProtocolState s = machineIn(SessionState::Secured);
  ASSERT_TRUE(s.consent(error)) << error;
  EXPECT_EQ(s.state(), SessionState::Authorized);
  EXPECT_FALSE(s.paired());
  ASSERT_TRUE(s.grantConsent(1, error)) << error;
}

// close on an Idle machine changes nothing. Closing a stream clears phase and input, and
// revokeControl is then refused. fail works on a fresh Idle machine and then blocks begin.
TEST(ProtocolStateTest, CloseAndFailEndTheMachine) {
  ProtocolState idle;
  idle.close();
  EXPECT_EQ(idle.state(), SessionState::Idle);

  ProtocolState streaming = machineIn(SessionState::Streaming);
  std::string error;
  ASSERT_TRUE(streaming.allowInput(1, error)) << error;
  streaming.close();
  EXPECT_EQ(streaming.state(), SessionState::Closed);
  EXPECT_EQ(streaming.streamPhase(), StreamPhase::None);
  EXPECT_EQ(streaming.inputState(), 0);
  EXPECT_FALSE(streaming.revokeControl(error));

  ProtocolState failed;
  failed.fail("Video stream stopped");
  EXPECT_EQ(failed.state(), SessionState::Failed);
  EXPECT_EQ(failed.reason(), "Video stream stopped");
  EXPECT_FALSE(failed.begin(ProtocolRole::Host, "peer", kCapabilityView, error));
  EXPECT_EQ(error, "a session is already active");
}

TEST(ProtocolStateTest, CheckCapabilities) {
  std::string error;
  // 0 passes here, because the view requirement belongs to begin and grantConsent.
  for (std::uint32_t value : {0u, 1u, 2u, 3u})
    EXPECT_TRUE(ProtocolState::checkCapabilities(value, error));
  for (std::uint32_t value : {4u, 8u, 0x80000000u}) {
    EXPECT_FALSE(ProtocolState::checkCapabilities(value, error));
    EXPECT_EQ(error, "unsupported capability requested");
  }
}

}  // namespace
}  // namespace lumaro::remote::wire
