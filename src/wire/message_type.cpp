/*
 * Maps each one-byte frame-header message code to its name, its largest payload and the
 * connections that may carry it. A single private switch, info, holds the name and limit for every
 * code. isValidType, messageName and payloadLimit all read from that switch, and a limit of 0
 * doubles as the invalid marker. isAllowedOnChannel first checks validity through the same switch.
 * It then applies a short allow list for video and audio, and a deny list for control.
 */
#include "wire/message_type.h"

namespace lumaro::remote::wire {
namespace {

struct TypeInfo {
  std::string_view name;
  std::size_t limit = 0;  // 0 marks an invalid code
};

// Casting a code that no enumerator has is allowed because MessageType has a fixed underlying
// type. Such a value matches no case and falls out of the switch to the Unknown entry. Every
// listed case carries a nonzero limit, which isValidType depends on.
constexpr TypeInfo info(std::uint8_t type) {
  switch (static_cast<MessageType>(type)) {
    case MessageType::ClientHello:
      return {"ClientHello", kDefaultPayloadLimit};
    case MessageType::ServerHello:
      return {"ServerHello", kDefaultPayloadLimit};
    case MessageType::PairingProof:
      return {"PairingProof", kDefaultPayloadLimit};
    case MessageType::ConsentRequest:
      return {"ConsentRequest", kDefaultPayloadLimit};
    case MessageType::ConsentResult:
      return {"ConsentResult", kDefaultPayloadLimit};
    case MessageType::PairingNonce:
      return {"PairingNonce", kDefaultPayloadLimit};
    case MessageType::ChannelOpen:
      return {"ChannelOpen", kDefaultPayloadLimit};
    case MessageType::ChannelReady:
      return {"ChannelReady", kDefaultPayloadLimit};
    case MessageType::DisplayConfiguration:
      return {"DisplayConfiguration", kDefaultPayloadLimit};
    case MessageType::VideoConfiguration:
      return {"VideoConfiguration", kDefaultPayloadLimit};
    case MessageType::VideoFrame:
      return {"VideoFrame", kVideoFramePayloadLimit};
    case MessageType::CursorShape:
      return {"CursorShape", kDefaultPayloadLimit};
    case MessageType::CursorPosition:
      return {"CursorPosition", kDefaultPayloadLimit};
    case MessageType::AudioConfiguration:
      return {"AudioConfiguration", kDefaultPayloadLimit};
    case MessageType::AudioFrame:
      return {"AudioFrame", kAudioFramePayloadLimit};
    case MessageType::FrameSize:
      return {"FrameSize", kFrameSizePayloadLimit};
    case MessageType::InputEvent:
      return {"InputEvent", kDefaultPayloadLimit};
    case MessageType::InputReset:
      return {"InputReset", kDefaultPayloadLimit};
    case MessageType::Ping:
      return {"Ping", kDefaultPayloadLimit};
    case MessageType::Pong:
      return {"Pong", kDefaultPayloadLimit};
    case MessageType::Disconnect:
      return {"Disconnect", kDefaultPayloadLimit};
    case MessageType::Error:
      return {"Error", kDefaultPayloadLimit};
  }
  return {"Unknown", 0};
}

}  // namespace

// True exactly when info found a case, since only the fallback entry has limit 0. For example, 7
// lies between PairingNonce and ChannelOpen and yields false.
bool isValidType(std::uint8_t type) { return info(type).limit != 0; }

std::string_view messageName(std::uint8_t type) { return info(type).name; }

std::size_t payloadLimit(std::uint8_t type) { return info(type).limit; }

bool isAllowedOnChannel(ChannelKind channel, std::uint8_t type) {
  // Invalid codes are refused first, so the control branch's default below only ever sees listed
  // codes.
  if (!isValidType(type)) {
    return false;
  }
  const auto messageType = static_cast<MessageType>(type);
  switch (channel) {
    case ChannelKind::Video:
      return messageType == MessageType::VideoConfiguration ||
             messageType == MessageType::VideoFrame;
    case ChannelKind::Audio:
      return messageType == MessageType::AudioConfiguration ||
             messageType == MessageType::AudioFrame;
    // Control is a deny list: the eight codes below are refused, and every other valid code
    // passes, including CursorShape and FrameSize. Example: 34 (VideoFrame) is false here but true
    // on Video.
    case ChannelKind::Control:
      switch (messageType) {
        case MessageType::ChannelOpen:
        case MessageType::ChannelReady:
        case MessageType::DisplayConfiguration:
        case MessageType::VideoConfiguration:
        case MessageType::VideoFrame:
        case MessageType::CursorPosition:
        case MessageType::AudioConfiguration:
        case MessageType::AudioFrame:
          return false;
        default:
          return true;
      }
  }
  // Reached only for a ChannelKind value outside the three enumerators.
  return false;
}

}  // namespace lumaro::remote::wire
