/*
 * Checks that bind an audio connection to its control session. checkAudioSession reads a protocol
 * snapshot first. Then the Viewer sends audioTokenMessage, the Host verifies it with
 * checkAudioTokenMessage and replies with audioAcknowledgement, and the Viewer verifies that reply
 * with checkAudioAcknowledgement. After that, each frame type is filtered in both directions.
 * Every byte comparison goes through base::constantTimeEqual, and no state is kept between calls.
 */
#include "audio/audio_channel_binding.h"

#include <algorithm>
#include <stdexcept>

#include "base/constant_time_equal.h"
#include "base/secure_wipe.h"

namespace lumaro::remote::platform::audio {

namespace {

constexpr std::array<std::uint8_t, 8> kTokenPrefix = {'L', 'M', 'A', 'U', 'D', 'I', 'O', '1'};
constexpr std::array<std::uint8_t, 8> kAcknowledgement = {'T', 'A', 'E', 'O', 'Q', '3', '!', '!'};
// Bit 0 of the granted mask; the tests grant consent with the value 1, which sets it.
constexpr std::uint32_t kViewBit = 1;

}  // namespace

void checkAudioSession(const wire::ProtocolState& snapshot, bool isHost) {
  // The snapshot's role must match the side this channel serves, so a Host session cannot open a
  // Viewer channel or the reverse.
  const wire::ProtocolRole role = isHost ? wire::ProtocolRole::Host : wire::ProtocolRole::Viewer;
  // A session that has moved past Consented, such as one already streaming, fails the state test
  // even though it stays paired.
  if (!snapshot.secured() || !snapshot.paired() || (snapshot.granted() & kViewBit) == 0 ||
      snapshot.state() != wire::SessionState::Consented || snapshot.role() != role) {
    throw std::runtime_error("Audio requires paired Control and view consent");
  }
}

bool sameAudioPeerKey(std::span<const std::uint8_t, 32> a, std::span<const std::uint8_t, 32> b) {
  return base::constantTimeEqual(a, b);
}

std::array<std::uint8_t, kAudioTokenMessageSize> audioTokenMessage(
    std::span<const std::uint8_t, 32> token) {
  std::array<std::uint8_t, kAudioTokenMessageSize> message{};
  std::copy(kTokenPrefix.begin(), kTokenPrefix.end(), message.begin());
  // The token starts at offset 8, right after the prefix, and fills the message exactly: 8 + 32 =
  // 40.
  std::copy(token.begin(), token.end(), message.begin() + kTokenPrefix.size());
  return message;
}

void checkAudioTokenMessage(std::span<std::uint8_t, kAudioTokenMessageSize> received,
                            std::span<std::uint8_t, 32> token) {
  std::array<std::uint8_t, kAudioTokenMessageSize> expected = audioTokenMessage(token);
  const bool equal = base::constantTimeEqual(received, expected);
  // The wipes come before the throw, so the caller's received buffer and token are all zero
  // whether the check passed or failed.
  base::secureWipe(received);
  base::secureWipe(expected);
  base::secureWipe(token);
  if (!equal) throw std::runtime_error("Audio token rejected");
}

std::array<std::uint8_t, kAudioAcknowledgementSize> audioAcknowledgement() {
  return kAcknowledgement;
}

void checkAudioAcknowledgement(std::span<const std::uint8_t, kAudioAcknowledgementSize> received) {
  if (!base::constantTimeEqual(received, kAcknowledgement)) {
    throw std::runtime_error("Audio acknowledgement rejected");
  }
}

void checkReceivedAudioMessage(std::uint8_t type) {
  // Only types 37 (AudioConfiguration) and 38 pass; the sending and receiving checks differ only
  // in their error text.
  if (type != 37 && type != 38) throw std::runtime_error("Non-audio message on audio TLS");
}

void checkSentAudioMessage(std::uint8_t type) {
  if (type != 37 && type != 38) throw std::runtime_error("Invalid audio channel message");
}

}  // namespace lumaro::remote::platform::audio
