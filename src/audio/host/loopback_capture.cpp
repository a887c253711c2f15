/*
 * Turns a LoopbackCapture source into numbered 10 ms packets. runLoopbackCapture polls the source,
 * checks its default output on the first turn and each second after, and passes each buffer to
 * sliceCapturedAudio, which cuts and stamps it. The sequence counter lives in the loop and is
 * passed by reference, so numbering carries on across buffers.
 */
#include "audio/host/loopback_capture.h"

#include <algorithm>
#include <chrono>

namespace lumaro::remote::platform::audio {

namespace {

constexpr std::uint32_t kPacketFrames = 480;
constexpr std::uint64_t kCheckIntervalNs = 1'000'000'000;
constexpr auto kIdleSleep = std::chrono::milliseconds(5);

}  // namespace

void sliceCapturedAudio(const CapturedAudio& buffer, std::uint64_t now, std::uint64_t& sequence,
                        const std::stop_token& stop, const AudioPacketCallback& onPacket) {
  // A capture time of 0 means unknown, so the packets are stamped from now instead.
  const std::uint64_t base = buffer.captureTimeNs != 0 ? buffer.captureTimeNs : now;
  for (std::uint32_t off = 0; off < buffer.frames; off += kPacketFrames) {
    if (stop.stop_requested()) return;
    wire::AudioFramePacket packet;
    packet.sequence = ++sequence;
    // This converts an offset in frames to nanoseconds: an offset of 480 gives 480 * 1'000'000'000
    // / 48000 = 10,000,000 ns.
    packet.ptsNs = base + std::uint64_t{off} * 1'000'000'000 / wire::kAudioSampleRate;
    packet.sampleRate = wire::kAudioSampleRate;
    // The last packet takes the remainder, so 1000 frames are cut as 480, 480, 40.
    packet.frames = std::min(kPacketFrames, buffer.frames - off);
    packet.channels = wire::kAudioChannels;
    const auto from = buffer.samples.begin() + std::ptrdiff_t{off} * 4;
    packet.samples.assign(from, from + std::ptrdiff_t{packet.frames} * 4);
    onPacket(packet);
  }
}

void runLoopbackCapture(LoopbackCapture& source, std::stop_token stop,
                        const AudioPacketCallback& onPacket, base::Clock& clock) {
  const auto monotonicNow = [&clock] { return static_cast<std::uint64_t>(clock.nowNs()); };
  std::uint64_t sequence = 0;
  bool checked = false;
  std::uint64_t nextCheck = 0;
  while (!stop.stop_requested()) {
    if (!checked || monotonicNow() >= nextCheck) {
      source.checkDefaultOutput();
      checked = true;
      // The next check is timed from after this one returns, so the one-second interval runs from
      // the end of the previous check.
      nextCheck = monotonicNow() + kCheckIntervalNs;
    }
    std::optional<CapturedAudio> buffer = source.read();
    if (!buffer) {
      clock.sleepUntil(clock.now() + kIdleSleep, stop);
      continue;
    }
    sliceCapturedAudio(*buffer, monotonicNow(), sequence, stop, onPacket);
  }
}

void captureSystemAudio(std::stop_token stop, const AudioPacketCallback& onPacket) {
  std::unique_ptr<LoopbackCapture> source = openLoopbackCapture();
  runLoopbackCapture(*source, stop, onPacket, *base::steadyClock());
}

}  // namespace lumaro::remote::platform::audio
