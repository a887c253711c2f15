// Loopback capture over PulseAudio: the default sink's monitor source, which carries
// exactly the mix the default output plays, as 48 kHz S16LE stereo.

#include <cstring>
#include <stdexcept>

#include "audio/host/loopback_capture.h"
#include "audio/linux/pulse_client.h"
#include "base/steady_time.h"

namespace lumaro::remote::platform::audio {

namespace {

constexpr std::size_t kMaxFrames = 48000;

class PulseLoopbackCapture final : public LoopbackCapture {
 public:
  PulseLoopbackCapture() : client_(PulseClient::Direction::Loopback) { client_.start(); }

  void checkDefaultOutput() override { client_.checkDefaultOutput(); }

  std::optional<CapturedAudio> read() override {
    const std::size_t readable = client_.readableBytes();
    if (readable == 0) return std::nullopt;
    const PulseClient::Fragment fragment = client_.peek();
    if (fragment.bytes == 0) return std::nullopt;  // nothing after all; nothing to drop
    const auto now = static_cast<std::uint64_t>(base::steadyNowNs());
    const std::size_t frames = fragment.bytes / 4;
    if (frames > kMaxFrames) {
      client_.drop();
      throw std::runtime_error("Loopback packet exceeds one second");
    }
    CapturedAudio buffer;
    buffer.frames = static_cast<std::uint32_t>(frames);
    buffer.samples.assign(frames * 4, 0);
    // A hole (no data) is silence; it still counts as captured time.
    if (fragment.data != nullptr) std::memcpy(buffer.samples.data(), fragment.data, frames * 4);
    // The newest readable frame was captured about now, so the oldest one, which
    // starts this fragment, is as old as everything still waiting to be read. (The
    // server's latency figure for a monitor is the sink's playback delay, which says
    // nothing about when the mix arrived.) That estimate jitters by a fragment, so
    // times run on the count of captured frames, as a device clock would, and are
    // re-anchored only when the estimate moves away by more than kMaxClockSkewNs
    // (frames lost in an overrun, or clock drift).
    const std::uint64_t ageNs = std::uint64_t{readable} / 4 * 1'000'000'000 / 48000;
    const std::uint64_t measured = now > ageNs ? now - ageNs : now;
    const std::uint64_t expected = anchorNs_ + framesSinceAnchor_ * 1'000'000'000 / 48000;
    const std::uint64_t skew = measured > expected ? measured - expected : expected - measured;
    if (anchorNs_ == 0 || skew > kMaxClockSkewNs) {
      anchorNs_ = measured;
      framesSinceAnchor_ = 0;
    }
    buffer.captureTimeNs = anchorNs_ + framesSinceAnchor_ * 1'000'000'000 / 48000;
    framesSinceAnchor_ += frames;
    client_.drop();
    return buffer;
  }

 private:
  static constexpr std::uint64_t kMaxClockSkewNs = 50'000'000;

  PulseClient client_;
  std::uint64_t anchorNs_ = 0;
  std::uint64_t framesSinceAnchor_ = 0;
};

}  // namespace

std::unique_ptr<LoopbackCapture> openLoopbackCapture() {
  return std::make_unique<PulseLoopbackCapture>();
}

}  // namespace lumaro::remote::platform::audio
