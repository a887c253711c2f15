#include "video/host/desktop_streamer.h"

#include <algorithm>
#include <chrono>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "desktop/native_display_resolution.h"
#include "video/host/bgra_to_nv12.h"
#include "video/host/bitrate_controller.h"
#include "video/host/h264_encoder.h"
#include "video/host/scale_bilinear.h"

namespace lumaro::remote {
namespace {

using Duration = std::chrono::steady_clock::duration;
constexpr auto kFrameInterval = std::chrono::nanoseconds(16'666'666);
// Capturing on damage, a still screen is sent again this often: the Viewer keeps
// receiving, and the encoder keeps refining the still picture.
constexpr auto kStillRepeat = std::chrono::milliseconds(100);
constexpr auto kFirstFrameLimit = std::chrono::seconds(10);
constexpr double kRttWithoutProvider = 100.0;

double milliseconds(Duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

std::int64_t nanoseconds(Duration d) {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(d).count();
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

class PlainChannelAdapter final : public VideoStreamChannel {
 public:
  explicit PlainChannelAdapter(PlainVideoChannel& channel) : channel_(channel) {}
  void accept(const SessionSnapshot& snapshot, std::stop_token stop) override {
    channel_.accept(snapshot, std::move(stop));
  }
  void sendAccessUnit(const H264AccessUnit& unit, std::stop_token stop) override {
    channel_.sendAccessUnit(unit, std::move(stop));
  }
  bool close() override { return channel_.close(); }
  NetworkKind networkKind() const override { return channel_.networkKind(); }
  std::uint32_t interfaceIndex() const override { return channel_.interfaceIndex(); }

 private:
  PlainVideoChannel& channel_;
};

HostVideoStats runStream(VideoStreamChannel& channel, const std::stop_token& stop,
                         const StreamDesktopOptions& options, base::Clock& clock) {
  const StreamLog log(options.logger);
  if (!options.channelAccepted) channel.accept(options.snapshot, stop);

  const std::unique_ptr<DesktopCapture> opened =
      options.openCapture ? options.openCapture() : openDesktopCapture();
  DesktopCapture& capture = *opened;
  const DisplayResolution native =
      options.queryDisplay ? options.queryDisplay() : nativeDisplayResolution();
  const VideoSize desktop = capture.desktopSize();
  if (native.pixelWidth != desktop.width || native.pixelHeight != desktop.height) {
    throw std::runtime_error("Display geometry changed before encoding");
  }
  const bool wired =
      channel.networkKind() == NetworkKind::Wired && options.viewerNetwork == NetworkKind::Wired;
  const VideoSize output = selectOutputSize(native, options.viewerDisplay, wired);
  log(LogLevel::Info, "H264 capture selected: source=" + std::to_string(native.pixelWidth) + "x" +
                          std::to_string(native.pixelHeight) + " output=" +
                          std::to_string(output.width) + "x" + std::to_string(output.height) +
                          " fps=60 interface=" + std::to_string(channel.interfaceIndex()) +
                          " network=" + (wired ? "wired" : "wireless"));
  if (options.captureOnDamage) {
    log(LogLevel::Info,
        "Low-latency capture: a change leaves when it lands, at most 60/s; "
        "a still screen is repeated every 100 ms");
  }

  EncoderLog encoderLog = [&log](const std::string& line) { log(LogLevel::Info, line); };
  const std::unique_ptr<VideoEncoder> encoder =
      options.openEncoder ? options.openEncoder(output, std::move(encoderLog))
                          : std::make_unique<H264Encoder>(output, false, std::move(encoderLog));
  HostVideoStats stats;
  stats.width = output.width;
  stats.height = output.height;
  stats.encoder = encoder->info();
  BitrateController controller;
  bool bitrateWarningLogged = false;

  // The current NV12 picture lives in the encoder's own input picture: each new
  // capture is converted straight into it and a repeat encodes it as it stands.
  bool havePicture = false;
  // The shrunk picture, kept per run; unused at full size.
  DesktopImage scaled;
  const auto start = clock.now();
  auto nextDeadline = start;
  Duration lastPictureWork{};  // capture to send of the last picture
  // Capturing on damage: when the last picture was captured (its PTS).
  std::optional<base::Clock::TimePoint> lastCapture;
  for (;;) {
    if (stop.stop_requested() || (options.maxFrames > 0 && stats.frames >= options.maxFrames)) {
      break;
    }
    // On damage, a change is captured as soon as it arrives, but never sooner than
    // 1/60 s after the last picture; on the tick, at the next 60 Hz deadline.
    clock.sleepUntil(
        options.captureOnDamage && lastCapture ? *lastCapture + kFrameInterval : nextDeadline,
        stop);
    if (stop.stop_requested()) break;

    const auto t0 = clock.now();
    std::chrono::milliseconds captureWait = DesktopCapture::kMaxWait;
    if (havePicture && options.captureOnDamage) {
      // Wait for a change until the still picture is due again; rounded up, so the
      // last wait before it is never zero and the loop does not spin.
      captureWait = std::chrono::ceil<std::chrono::milliseconds>(*lastCapture + kStillRepeat - t0);
    } else if (havePicture) {
      // Once there is a picture to repeat, wait for new content only as long as
      // this picture can still leave by the next deadline, judged by what the
      // last picture took after its capture: a full capture wait on a static
      // screen would stretch every interval beyond 1/60 s. Without a picture the
      // full wait paces the retries.
      captureWait = std::chrono::floor<std::chrono::milliseconds>(nextDeadline + kFrameInterval -
                                                                  t0 - lastPictureWork);
    }
    const std::optional<DesktopFrame> image = capture.acquire(stop, captureWait);
    // The picture shows the screen as it was when the capture returned, which
    // may be anywhere within the wait: that is its presentation time.
    const auto captureEnd = clock.now();
    // A stop that lands in the capture wait makes it return nothing; it ends the
    // run here, before the encoder would refuse the stopped picture.
    if (stop.stop_requested()) break;
    if (image) {
      std::vector<std::uint8_t>& picture = encoder->inputPicture();
      if (image->width != output.width || image->height != output.height) {
        // Shrunk straight from the lent picture.
        scaleBilinear(*image, output, scaled);
        bgraToNv12(scaled.pixels, scaled.width, scaled.height,
                   static_cast<std::size_t>(scaled.width) * 4, picture);
      } else {
        // Read in place from the capture, written in place for the encoder.
        bgraToNv12(image->pixels, image->width, image->height, image->pitch, picture);
      }
      havePicture = true;
    }
    if (!havePicture) {
      if (clock.now() - start > kFirstFrameLimit) {
        throw std::runtime_error("No desktop frame within 10 seconds");
      }
      continue;  // the capture's own wait paces the retries
    }
    // On damage, nothing new and the still picture not due yet: wait on.
    if (options.captureOnDamage && !image && captureEnd < *lastCapture + kStillRepeat) continue;

    base::Clock::TimePoint t1;
    base::Clock::TimePoint t2;
    try {
      // The PTS is the capture time on this device's steady clock, the clock its Pings
      // carry, so the Viewer can tell how old a shown picture is (its display latency).
      const H264AccessUnit unit =
          encoder->encodeInput(nanoseconds(captureEnd.time_since_epoch()), stop);
      if (stop.stop_requested()) break;
      t1 = clock.now();
      channel.sendAccessUnit(unit, stop);
      t2 = clock.now();
    } catch (const std::exception&) {
      // A stop that lands inside the encode or the send makes that step give up
      // with its cancellation text; the run ends as a stop all the same.
      if (stop.stop_requested()) break;
      throw;
    }
    ++stats.frames;
    lastPictureWork = t2 - captureEnd;
    lastCapture = captureEnd;

    FrameTimings timings;
    timings.frameCount = 1;
    timings.extraMs = 0.0;
    timings.frameMs = milliseconds(t2 - t0);
    timings.sendMs = milliseconds(t2 - t1);
    timings.rttMs = options.rttProvider ? options.rttProvider() : kRttWithoutProvider;
    const auto nowMs = std::chrono::duration_cast<std::chrono::milliseconds>(t2 - start).count();
    const std::uint32_t target = controller.update(nowMs, timings);
    if (target != encoder->info().bitrate && !encoder->setBitrate(target) &&
        !bitrateWarningLogged) {
      log(LogLevel::Warning, "H264 MFT rejected live bitrate update; retaining current bitrate");
      bitrateWarningLogged = true;
    }
    // After a slow picture the schedule restarts from now instead of bursting.
    nextDeadline = std::max(nextDeadline + kFrameInterval, t2);
  }

  stats.seconds = std::chrono::duration<double>(clock.now() - start).count();
  stats.encoder = encoder->info();
  channel.close();
  log(LogLevel::Info, "H264 desktop stream stopped; frames=" + std::to_string(stats.frames));
  return stats;
}

}  // namespace

HostVideoStats streamDesktop(VideoStreamChannel& channel, std::stop_token stop,
                             const StreamDesktopOptions& options) {
  const std::shared_ptr<base::Clock> clock = options.clock ? options.clock : base::steadyClock();
  try {
    return runStream(channel, stop, options, *clock);
  } catch (const std::exception& error) {
    channel.close();
    if (options.logger) {
      options.logger->log(LogCategory::ImageStream,
                          stop.stop_requested() ? LogLevel::Info : LogLevel::Error, error.what());
    }
    throw;
  }
}

HostVideoStats streamDesktop(PlainVideoChannel& channel, std::stop_token stop,
                             const StreamDesktopOptions& options) {
  PlainChannelAdapter adapter(channel);
  return streamDesktop(adapter, std::move(stop), options);
}

}  // namespace lumaro::remote
