#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace lumaro::remote::wire {

// The message codes of the frame header. Codes not listed here are invalid.
enum class MessageType : std::uint8_t {
  ClientHello = 1,
  ServerHello = 2,
  PairingProof = 3,
  ConsentRequest = 4,
  ConsentResult = 5,
  // The Viewer opens its pairing commitment; sent only when both Hellos announced the
  // commitment extension, so a peer without it never receives the code.
  PairingNonce = 6,
  ChannelOpen = 16,           // valid code, never sent and refused on every channel
  ChannelReady = 17,          // valid code, never sent and refused on every channel
  DisplayConfiguration = 32,  // valid code, never sent and refused on every channel
  VideoConfiguration = 33,
  VideoFrame = 34,
  CursorShape = 35,
  CursorPosition = 36,  // valid code without a payload layout; nothing sends it
  AudioConfiguration = 37,
  AudioFrame = 38,
  FrameSize = 39,
  InputEvent = 48,
  InputReset = 49,
  Ping = 64,
  Pong = 65,
  Disconnect = 66,
  Error = 127,
};

// The three kinds of connection that carry frames.
enum class ChannelKind : std::uint8_t { Control, Video, Audio };

constexpr std::uint8_t typeCode(MessageType type) { return static_cast<std::uint8_t>(type); }

inline constexpr std::size_t kFrameHeaderSize = 8;
inline constexpr std::uint8_t kProtocolVersion = 1;
inline constexpr std::size_t kDefaultPayloadLimit = 0x40000;  // 262144
inline constexpr std::size_t kAudioFramePayloadLimit = 0x80000;
inline constexpr std::size_t kVideoFramePayloadLimit = 0x800000;
inline constexpr std::size_t kFrameSizePayloadLimit = 8;
// The largest frame on any connection: the largest payload plus one header.
inline constexpr std::size_t kMaxFrameBytes = kVideoFramePayloadLimit + kFrameHeaderSize;

// True for exactly the codes of MessageType.
bool isValidType(std::uint8_t type);

// The type's name ("ClientHello", ...), "Unknown" for an invalid code.
std::string_view messageName(std::uint8_t type);

// The type's largest payload in bytes; 0 for an invalid code.
std::size_t payloadLimit(std::uint8_t type);

// Which types a receiver accepts on each connection: video carries only
// VideoConfiguration and VideoFrame, audio only AudioConfiguration and AudioFrame,
// control every other valid type except the never-sent codes and CursorPosition.
bool isAllowedOnChannel(ChannelKind channel, std::uint8_t type);

}  // namespace lumaro::remote::wire
