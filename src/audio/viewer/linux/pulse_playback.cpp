// Playback over PulseAudio: a 48 kHz S16LE stereo stream on the default sink with the
// buffer the session asks for, written from the jitter queue every few milliseconds.

#include "audio/linux/pulse_client.h"
#include "audio/viewer/audio_playback.h"

namespace lumaro::remote::platform::audio {

namespace {

class PulseAudioPlayback final : public AudioPlaybackOutput {
 public:
  explicit PulseAudioPlayback(std::uint32_t bufferFrames)
      : client_(PulseClient::Direction::Playback, bufferFrames) {
    client_.start();
  }

  void checkDefaultOutput() override { client_.checkDefaultOutput(); }

  std::uint64_t availableFrames() override { return client_.writableFrames(); }

  std::uint64_t submit(std::uint64_t frames, const Fill& fill) override {
    std::uint64_t rendered = 0;
    client_.write(frames, [&](std::span<std::uint8_t> buffer) { rendered = fill(buffer); });
    return rendered;
  }

 private:
  PulseClient client_;
};

}  // namespace

std::unique_ptr<AudioPlaybackOutput> openAudioPlayback(std::uint32_t bufferFrames) {
  return std::make_unique<PulseAudioPlayback>(bufferFrames);
}

}  // namespace lumaro::remote::platform::audio
