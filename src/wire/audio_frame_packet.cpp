/*
 * Builds and parses the AudioFrame payload, a fixed 32-byte header followed by raw PCM sample
 * bytes. Both directions share metadataValid, so parseAudioFrame refuses whatever buildAudioFrame
 * would refuse, and a built packet parses back equal. The layout is magic at 0–3, version at 4,
 * channels at 5, two zero bytes at 6–7, then sampleRate, frames, sequence and ptsNs big-endian at
 * offsets 8, 12, 16 and 24.
 */
#include "wire/audio_frame_packet.h"

#include <algorithm>
#include <stdexcept>

#include "wire/big_endian.h"

namespace lumaro::remote::wire {
namespace {

constexpr std::uint8_t kMagic[4] = {'L', 'M', 'A', 'F'};

bool metadataValid(std::uint8_t channels, std::uint32_t sampleRate, std::uint32_t frames,
                   std::uint64_t sequence, std::uint64_t ptsNs, std::size_t sampleBytes) {
  // The sample bytes must be exactly frames × 4, so 480 frames need 1920 bytes. The 48000-frame
  // cap keeps a payload at most 32 + 192000 bytes. A sequence or ptsNs of zero is refused.
  return channels == kAudioChannels && sampleRate == kAudioSampleRate && frames >= 1 &&
         frames <= kMaxAudioFramesPerPacket && sequence != 0 && ptsNs != 0 &&
         sampleBytes == std::size_t{frames} * kAudioBytesPerFrame;
}

}  // namespace

std::vector<std::uint8_t> buildAudioFrame(const AudioFramePacket& packet) {
  if (!metadataValid(packet.channels, packet.sampleRate, packet.frames, packet.sequence,
                     packet.ptsNs, packet.samples.size())) {
    throw std::invalid_argument("invalid audio frame metadata");
  }
  // Sized once and written in place: the header is fixed and the samples are copied once.
  std::vector<std::uint8_t> out(kAudioFrameHeaderSize + packet.samples.size());
  std::copy(std::begin(kMagic), std::end(kMagic), out.begin());
  // The vector is value-initialised, so bytes 6 and 7 stay zero without an explicit write, as
  // parseAudioFrame requires.
  out[4] = 1;
  out[5] = packet.channels;
  writeBigEndian32(out, 8, packet.sampleRate);
  writeBigEndian32(out, 12, packet.frames);
  writeBigEndian64(out, 16, packet.sequence);
  writeBigEndian64(out, 24, packet.ptsNs);
  std::copy(packet.samples.begin(), packet.samples.end(),
            out.begin() + static_cast<std::ptrdiff_t>(kAudioFrameHeaderSize));
  return out;
}

bool parseAudioFrame(std::span<const std::uint8_t> payload, AudioFramePacket& packet,
                     std::string& error) {
  // The strict <= rejects a header that carries no samples. The version and the zero bytes are
  // checked here, and the channel count later in metadataValid.
  if (payload.size() <= kAudioFrameHeaderSize ||
      !std::equal(std::begin(kMagic), std::end(kMagic), payload.begin()) || payload[4] != 1 ||
      payload[6] != 0 || payload[7] != 0) {
    error = "unsupported audio frame packet";
    return false;
  }
  const std::uint8_t channels = payload[5];
  const std::uint32_t sampleRate = readBigEndian32(payload, 8);
  const std::uint32_t frames = readBigEndian32(payload, 12);
  const std::uint64_t sequence = readBigEndian64(payload, 16);
  const std::uint64_t ptsNs = readBigEndian64(payload, 24);
  const auto samples = payload.subspan(kAudioFrameHeaderSize);
  if (!metadataValid(channels, sampleRate, frames, sequence, ptsNs, samples.size())) {
    error = "invalid audio frame metadata";
    return false;
  }
  // The output packet is written only after every check has passed, so a failed parse leaves it
  // unchanged.
  packet.sequence = sequence;
  packet.ptsNs = ptsNs;
  packet.sampleRate = sampleRate;
  packet.frames = frames;
  packet.channels = channels;
  packet.samples.assign(samples.begin(), samples.end());
  return true;
}

}  // namespace lumaro::remote::wire
