/*
 * Decides whether the running session's role allows one received control frame and whether its
 * header meets the rules. It maps the frame to a ControlAction or throws the refusal text.
 */
#include "session/control_message_rules.h"

#include <stdexcept>

namespace lumaro::remote {
namespace {

constexpr std::size_t kPingTokenSize = 8;

[[noreturn]] void refuse(const char* text) { throw std::runtime_error(text); }

}  // namespace

ControlAction classifyControlMessage(wire::ProtocolRole role, const wire::Frame& frame,
                                     bool hasFrameSizeHandler) {
  using wire::MessageType;
  const bool host = role == wire::ProtocolRole::Host;
  const bool viewer = role == wire::ProtocolRole::Viewer;
  switch (static_cast<MessageType>(frame.type)) {
    case MessageType::CursorShape:
      if (!viewer) refuse("Host received cursor shape");
      return ControlAction::CursorShape;
    case MessageType::FrameSize:
      // The role and handler check comes before the reserved check, so a FrameSize sent to a
      // Viewer is refused as not negotiated even when its flags are set.
      if (!host || !hasFrameSizeHandler) refuse("FrameSize was not negotiated for this Host");
      if (frame.reserved != 0) refuse("Invalid FrameSize flags");
      return ControlAction::FrameSize;
    case MessageType::InputEvent:
      if (!host) refuse("Viewer received input event");
      return ControlAction::InputEvent;
    case MessageType::InputReset:
      if (!host || !frame.payload.empty()) refuse("Invalid input reset");
      return ControlAction::InputReset;
    // Ping and Pong are accepted by both roles; only the token length is checked.
    case MessageType::Ping:
      if (frame.payload.size() != kPingTokenSize) refuse("Invalid Ping/Pong token");
      return ControlAction::Ping;
    case MessageType::Pong:
      if (frame.payload.size() != kPingTokenSize) refuse("Invalid Ping/Pong token");
      return ControlAction::Pong;
    // Disconnect is accepted with any reserved value and any payload.
    case MessageType::Disconnect:
      return ControlAction::Disconnect;
    default:
      refuse("Message is invalid for active control session");
  }
}

}  // namespace lumaro::remote
