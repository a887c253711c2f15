#include "video/host/desktop_streamer.h"

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "video/host/bgra_to_nv12.h"
#include "video/host/bitrate_controller.h"
#include "video/host/desktop_capture.h"
#include "video/host/output_size.h"
#include "video/host/scale_bilinear.h"

namespace lumaro::remote {
namespace {

using Clock = std::chrono::steady_clock;
constexpr auto kFrameInterval = std::chrono::nanoseconds(16'666'666);
constexpr auto kFirstFrameLimit = std::chrono::seconds(10);
constexpr double kRttWithoutProvider = 100.0;

// Sleeps until the deadline; wakes at once when stop is requested.
void sleepUntil(Clock::time_point deadline, const std::stop_token& stop) {
  std::mutex mutex;
  std::condition_variable_any wake;
  std::unique_lock lock(mutex);
  wake.wait_until(lock, stop, deadline, [] { return false; });
}

double milliseconds(Clock::duration d) {
  return std::chrono::duration<double, std::milli>(d).count();
}

class StreamLog {
 public:
  explicit StreamLog(const std::shared_ptr<BufferedLogger>& logger) : logger_(logger) {}
  void operator()(LogLevel level, std::string text) const {
    if (logger_) logger_->log(LogCategory::ImageStream, level, std::move(text));
  }

 private:
  const std::shared_ptr<BufferedLogger>& logger_;
};

HostVideoStats runStream(PlainVideoChannel& channel, const SessionSnapshot& snapshot,
                         const std::stop_token& stop, const std::shared_ptr<BufferedLogger>& logger,
                         const RttProvider& rttProvider, std::uint64_t maxFrames,
                         const DisplayResolution& viewerDisplay, NetworkKind viewerNetwork,
                         bool channelAccepted) {
  const StreamLog log(logger);
  if (!channelAccepted) channel.accept(snapshot, stop);

  const std::unique_ptr<DesktopCapture> opened = openDesktopCapture();
  DesktopCapture& capture = *opened;
  const DisplayResolution native = nativeDisplayResolution();
  const VideoSize desktop = capture.desktopSize();
  if (native.pixelWidth != desktop.width || native.pixelHeight != desktop.height) {
    throw std::runtime_error("Display geometry changed before encoding");
  }
  const bool wired =
      channel.networkKind() == NetworkKind::Wired && viewerNetwork == NetworkKind::Wired;
  const VideoSize output = selectOutputSize(native, viewerDisplay, wired);
  log(LogLevel::Info, "H264 capture selected: source=" + std::to_string(native.pixelWidth) + "x" +
                          std::to_string(native.pixelHeight) + " output=" +
                          std::to_string(output.width) + "x" + std::to_string(output.height) +
                          " fps=60 interface=" + std::to_string(channel.interfaceIndex()) +
                          " network=" + (wired ? "wired" : "wireless"));

  H264Encoder encoder(output, false,
                      [&log](const std::string& line) { log(LogLevel::Info, line); });
  HostVideoStats stats;
  stats.width = output.width;
  stats.height = output.height;
  stats.encoder = encoder.info();
  BitrateController controller;
  bool bitrateWarningLogged = false;

  std::vector<std::uint8_t> picture;  // current NV12 picture; empty until the first capture
  const auto start = Clock::now();
  auto nextDeadline = start;
  Clock::duration lastPictureWork{};  // capture to send of the last picture
  for (;;) {
    if (stop.stop_requested() || (maxFrames > 0 && stats.frames >= maxFrames)) break;
    sleepUntil(nextDeadline, stop);
    if (stop.stop_requested()) break;

    const auto t0 = Clock::now();
    // Once there is a picture to repeat, wait for new content only as long as
    // this picture can still leave by the next deadline, judged by what the
    // last picture took after its capture: a full capture wait on a static
    // screen would stretch every interval beyond 1/60 s. Without a picture the
    // full wait paces the retries.
    const auto captureWait = picture.empty()
                                 ? DesktopCapture::kMaxWait
                                 : std::chrono::floor<std::chrono::milliseconds>(
                                       nextDeadline + kFrameInterval - t0 - lastPictureWork);
    std::optional<DesktopImage> image = capture.acquire(stop, captureWait);
    const auto captureEnd = Clock::now();
    if (image) {
      if (image->width != output.width || image->height != output.height) {
        *image = scaleBilinear(*image, output);
      }
      // Converted in place: one buffer per run, no allocation or clearing per picture.
      bgraToNv12(image->pixels, image->width, image->height,
                 static_cast<std::size_t>(image->width) * 4, picture);
    }
    if (picture.empty()) {
      if (Clock::now() - start > kFirstFrameLimit) {
        throw std::runtime_error("No desktop frame within 10 seconds");
      }
      continue;  // the capture's own wait paces the retries
    }

    const H264AccessUnit unit = encoder.encode(
        picture, std::chrono::duration_cast<std::chrono::nanoseconds>(t0 - start).count(), stop);
    const auto t1 = Clock::now();
    channel.sendAccessUnit(unit, stop);
    const auto t2 = Clock::now();
    ++stats.frames;
    lastPictureWork = t2 - captureEnd;

    FrameTimings timings;
    timings.frameCount = 1;
    timings.extraMs = 0.0;
    timings.frameMs = milliseconds(t2 - t0);
    timings.sendMs = milliseconds(t2 - t1);
    timings.rttMs = rttProvider ? rttProvider() : kRttWithoutProvider;
    const auto nowMs = std::chrono::duration_cast<std::chrono::milliseconds>(t2 - start).count();
    const std::uint32_t target = controller.update(nowMs, timings);
    if (target != encoder.info().bitrate && !encoder.setBitrate(target) && !bitrateWarningLogged) {
      log(LogLevel::Warning, "H264 MFT rejected live bitrate update; retaining current bitrate");
      bitrateWarningLogged = true;
    }
    // After a slow picture the schedule restarts from now instead of bursting.
    nextDeadline = std::max(nextDeadline + kFrameInterval, t2);
  }

  stats.seconds = std::chrono::duration<double>(Clock::now() - start).count();
  stats.encoder = encoder.info();
  channel.close();
  log(LogLevel::Info, "H264 desktop stream stopped; frames=" + std::to_string(stats.frames));
  return stats;
}

}  // namespace

HostVideoStats streamDesktop(PlainVideoChannel& channel, const SessionSnapshot& snapshot,
                             std::stop_token stop, const std::shared_ptr<BufferedLogger>& logger,
                             const RttProvider& rttProvider, std::uint64_t maxFrames,
                             const DisplayResolution& viewerDisplay, NetworkKind viewerNetwork,
                             bool channelAccepted) {
  try {
    return runStream(channel, snapshot, stop, logger, rttProvider, maxFrames, viewerDisplay,
                     viewerNetwork, channelAccepted);
  } catch (const std::exception& error) {
    channel.close();
    if (logger) {
      logger->log(LogCategory::ImageStream,
                  stop.stop_requested() ? LogLevel::Info : LogLevel::Error, error.what());
    }
    throw;
  }
}

}  // namespace lumaro::remote
