/*
 * Checks classifyControlMessage against a table of role, type code, reserved value, payload size
 * and handler flag. Each row asserts either the returned action or the exact refusal text.
 */
#include "session/control_message_rules.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "testing/error_of.h"

namespace lumaro::remote {
namespace {

using wire::MessageType;
using wire::ProtocolRole;

// One row of the table; error is read only when action is empty.
struct Case {
  const char* name;
  ProtocolRole role;
  std::uint8_t type;
  std::uint16_t reserved;
  std::size_t payloadSize;
  bool frameSizeHandler;
  std::optional<ControlAction> action;  // empty: refused with `error`
  const char* error;
};

// Type codes come from wire::typeCode, so the table follows the wire mapping; only the last row
// uses the raw code 200, to reach the default branch.
constexpr std::uint8_t code(MessageType type) { return wire::typeCode(type); }

TEST(ControlMessageRulesTest, EachRoleAcceptsItsMessagesAndRefusesTheRestWithTheDesignedText) {
  // Each accepted message is paired with the refusals around it. A Host with a handler gets
  // FrameSize, but the same frame is refused without the handler, when sent to a Viewer, or with
  // reserved 1. The Disconnect row sets reserved 7 and three payload bytes to show that nothing
  // about it is checked. The ClientHello, PairingProof, VideoFrame, CursorPosition and Error rows
  // show that types outside the running session share one refusal.
  const Case cases[] = {
      {"cursor to Viewer", ProtocolRole::Viewer, code(MessageType::CursorShape), 0, 40, false,
       ControlAction::CursorShape, ""},
      {"cursor to Host", ProtocolRole::Host, code(MessageType::CursorShape), 0, 40, true,
       std::nullopt, "Host received cursor shape"},
      {"FrameSize to Host with handler", ProtocolRole::Host, code(MessageType::FrameSize), 0, 8,
       true, ControlAction::FrameSize, ""},
      {"FrameSize to Host without handler", ProtocolRole::Host, code(MessageType::FrameSize), 0, 8,
       false, std::nullopt, "FrameSize was not negotiated for this Host"},
      {"FrameSize to Viewer", ProtocolRole::Viewer, code(MessageType::FrameSize), 0, 8, true,
       std::nullopt, "FrameSize was not negotiated for this Host"},
      {"FrameSize with flags", ProtocolRole::Host, code(MessageType::FrameSize), 1, 8, true,
       std::nullopt, "Invalid FrameSize flags"},
      {"input to Host", ProtocolRole::Host, code(MessageType::InputEvent), 0, 30, false,
       ControlAction::InputEvent, ""},
      {"input to Viewer", ProtocolRole::Viewer, code(MessageType::InputEvent), 0, 30, false,
       std::nullopt, "Viewer received input event"},
      {"input reset to Host", ProtocolRole::Host, code(MessageType::InputReset), 0, 0, false,
       ControlAction::InputReset, ""},
      {"input reset with payload", ProtocolRole::Host, code(MessageType::InputReset), 0, 1, false,
       std::nullopt, "Invalid input reset"},
      {"input reset to Viewer", ProtocolRole::Viewer, code(MessageType::InputReset), 0, 0, false,
       std::nullopt, "Invalid input reset"},
      {"Ping to Host", ProtocolRole::Host, code(MessageType::Ping), 0, 8, false,
       ControlAction::Ping, ""},
      {"Ping to Viewer", ProtocolRole::Viewer, code(MessageType::Ping), 0, 8, false,
       ControlAction::Ping, ""},
      {"short Ping", ProtocolRole::Viewer, code(MessageType::Ping), 0, 7, false, std::nullopt,
       "Invalid Ping/Pong token"},
      {"Pong", ProtocolRole::Host, code(MessageType::Pong), 0, 8, false, ControlAction::Pong, ""},
      {"long Pong", ProtocolRole::Host, code(MessageType::Pong), 0, 9, false, std::nullopt,
       "Invalid Ping/Pong token"},
      {"Disconnect with anything", ProtocolRole::Viewer, code(MessageType::Disconnect), 7, 3, false,
       ControlAction::Disconnect, ""},
      {"ClientHello", ProtocolRole::Host, code(MessageType::ClientHello), 0, 10, true, std::nullopt,
       "Message is invalid for active control session"},
      {"PairingProof", ProtocolRole::Viewer, code(MessageType::PairingProof), 0, 10, true,
       std::nullopt, "Message is invalid for active control session"},
      {"VideoFrame", ProtocolRole::Viewer, code(MessageType::VideoFrame), 0, 10, true, std::nullopt,
       "Message is invalid for active control session"},
      {"CursorPosition", ProtocolRole::Viewer, code(MessageType::CursorPosition), 0, 0, true,
       std::nullopt, "Message is invalid for active control session"},
      {"Error", ProtocolRole::Host, code(MessageType::Error), 0, 0, true, std::nullopt,
       "Message is invalid for active control session"},
      {"unknown code", ProtocolRole::Host, 200, 0, 0, true, std::nullopt,
       "Message is invalid for active control session"},
  };
  // EXPECT rather than ASSERT lets every row run after a failure, and SCOPED_TRACE names the row
  // that failed.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The payload is payloadSize copies of one filler byte: the rules read only its size, so its
    // content never matters.
    const wire::Frame frame{c.type, c.reserved, std::vector<std::uint8_t>(c.payloadSize, 0x41)};
    // An accepted row must return exactly its action; a call that throws instead fails the test.
    if (c.action) {
      EXPECT_EQ(classifyControlMessage(c.role, frame, c.frameSizeHandler), *c.action);
    } else {
      // A refused row compares the text of what the call throws with the row's error, so any
      // change to a refusal's wording shows up here.
      EXPECT_EQ(
          testing::errorOf([&] { classifyControlMessage(c.role, frame, c.frameSizeHandler); }),
          c.error);
    }
  }
}

}  // namespace
}  // namespace lumaro::remote
