/*
 * Runs the Viewer's playback loop until stop is requested, turning about every 5 ms plus its work.
 * Each turn asks the output how many frames it accepts and, if any, submits that many, filled from
 * the shared jitter queue under its mutex. About every second it has the output check the default
 * device. It logs each change of the queue's drop and trim counters once, and every 5 s logs the
 * running submitted total.
 */
#include "audio/viewer/audio_playback.h"

#include <chrono>
#include <mutex>
#include <string>

#include "wire/audio_frame_packet.h"

namespace lumaro::remote::platform::audio {

namespace {

constexpr std::int64_t kCheckIntervalNs = 1'000'000'000;
constexpr std::int64_t kProgressIntervalNs = 5'000'000'000;
constexpr auto kTurnSleep = std::chrono::milliseconds(5);

}  // namespace

void playRemoteAudio(AudioPlaybackOutput& output, PlaybackQueue& shared, std::stop_token stop,
                     BufferedLogger& logger, base::Clock& clock) {
  const auto monotonicNow = [&clock] { return clock.nowNs(); };
  std::uint64_t startupMs = 0;
  {
    const std::lock_guard lock(shared.mutex);
    // The start-up depth turned into milliseconds: 2880 × 1000 / 48000 = 60.
    startupMs = shared.queue.targetFrames() * 1000 / wire::kAudioSampleRate;
  }
  logger.log(LogCategory::Audio, LogLevel::Info,
             "Audio playback started: WASAPI PCM-S16LE 48000 stereo, startup=" +
                 std::to_string(startupMs) + "ms maximum queue=250ms");
  // Set to the current time so the device check runs on the first turn.
  std::int64_t nextCheck = monotonicNow();
  std::int64_t nextProgress = nextCheck + kProgressIntervalNs;
  std::uint64_t lastLoggedDrops = 0;
  std::uint64_t lastLoggedCorrections = 0;
  std::uint64_t submitted = 0;
  while (!stop.stop_requested()) {
    if (monotonicNow() >= nextCheck) {
      output.checkDefaultOutput();
      nextCheck = monotonicNow() + kCheckIntervalNs;
    }
    const std::uint64_t available = output.availableFrames();
    if (available > 0) {
      submitted += output.submit(available, [&](std::span<std::uint8_t> buffer) {
        // The fill and the counter reads share one lock and one clock reading. Several drops
        // between two fills give one message carrying the new total.
        std::lock_guard lock(shared.mutex);
        const std::uint64_t rendered = shared.queue.fillBuffer(buffer, monotonicNow());
        const std::uint64_t dropped = shared.queue.droppedPackets();
        if (dropped != lastLoggedDrops) {
          logger.log(LogCategory::Audio, LogLevel::Warning,
                     "Audio playback backlog/discontinuity reset; droppedPackets=" +
                         std::to_string(dropped));
          lastLoggedDrops = dropped;
        }
        const std::uint64_t corrections = shared.queue.depthCorrections();
        if (corrections != lastLoggedCorrections) {
          logger.log(
              LogCategory::Audio, LogLevel::Info,
              "Audio playback backlog trimmed: cut " +
                  std::to_string(shared.queue.lastCorrectionFrames() * 1000 /
                                 wire::kAudioSampleRate) +
                  " ms of the quietest audio; queued=" +
                  std::to_string(shared.queue.queuedFrames() * 1000 / wire::kAudioSampleRate) +
                  " ms");
          lastLoggedCorrections = corrections;
        }
        return rendered;
      });
    }
    if (monotonicNow() >= nextProgress) {
      logger.log(LogCategory::Audio, LogLevel::Info,
                 "Audio render progress: PCM frames submitted=" + std::to_string(submitted));
      nextProgress = monotonicNow() + kProgressIntervalNs;
    }
    clock.sleepUntil(clock.now() + kTurnSleep, stop);
  }
}

}  // namespace lumaro::remote::platform::audio
