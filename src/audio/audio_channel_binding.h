#pragma once

#include <array>
#include <cstdint>
#include <span>

#include "wire/protocol_state.h"

// The rules that tie an audio connection to its control session, apart from the
// socket and TLS steps that carry them: the session state that allows audio, the
// token and acknowledgement messages with their constant-time checks, and the message
// types the connection may carry. Pure; any thread.
namespace lumaro::remote::platform::audio {

inline constexpr std::size_t kAudioTokenMessageSize = 40;
inline constexpr std::size_t kAudioAcknowledgementSize = 8;

// Raises "Audio requires paired Control and view consent" unless the snapshot is
// secured and paired, has the view bit granted, is Consented, and has the channel's
// role (Host for the Host's channel, Viewer for the Viewer's).
void checkAudioSession(const wire::ProtocolState& snapshot, bool isHost);

// True when both 32-byte key hashes are equal, compared over every byte without an
// early exit.
bool sameAudioPeerKey(std::span<const std::uint8_t, 32> a, std::span<const std::uint8_t, 32> b);

// "LMAUDIO1" followed by the token: what the Viewer sends. The caller wipes it once
// written.
std::array<std::uint8_t, kAudioTokenMessageSize> audioTokenMessage(
    std::span<const std::uint8_t, 32> token);

// The Host's check of the Viewer's token message against its token, over all bytes
// without an early exit. The received bytes, the expected message and the token are
// wiped whatever the result; raises "Audio token rejected" on a difference.
void checkAudioTokenMessage(std::span<std::uint8_t, kAudioTokenMessageSize> received,
                            std::span<std::uint8_t, 32> token);

// The Host's acknowledgement, "TAEOQ3!!".
std::array<std::uint8_t, kAudioAcknowledgementSize> audioAcknowledgement();

// The Viewer's check of the acknowledgement over all 8 bytes; raises "Audio
// acknowledgement rejected".
void checkAudioAcknowledgement(std::span<const std::uint8_t, kAudioAcknowledgementSize> received);

// Raises "Non-audio message on audio TLS" for a received type other than 37 and 38.
void checkReceivedAudioMessage(std::uint8_t type);
// Raises "Invalid audio channel message" when asked to send another type.
void checkSentAudioMessage(std::uint8_t type);

}  // namespace lumaro::remote::platform::audio
