// Latency of one picture through the whole video path, as a Host and a Viewer on
// one machine see it: capture of a changed desktop from Xvfb (MIT-SHM read-back),
// bgraToNv12, H264Encoder, PlainVideoChannel::sendAccessUnit over ::1, and on the
// Viewer's thread the frame read, VideoFrameReceiver::consume (decode and colour
// conversion) up to the finished BgraImage. Pictures are sent back to back (no
// 60 fps pacing), so the figure is the pipeline's latency floor.
//
// Run (Release build): build/<dir>/bench/pipeline_bench
// Reported per size: median_ms and p99_ms of the end-to-end time, plus the median
// of each stage (capture, convert, encode, send, viewer = read + decode + convert).
// The desktop changes a little between pictures (a moving block and one typed
// glyph) like a real desktop, so every capture reads the screen back.
//
// BM_StreamDesktop is the Host as it runs: streamDesktop itself at 60 pictures a
// second for 10 s against an Xvfb desktop that another thread keeps changing
// (every 8 ms, so most ticks have a new picture), with the platform's capture,
// converter and encoder. A clock around the steady clock sees each tick and a
// wrapper around the capture times each acquire: tick_median_ms / tick_p99_ms
// are one loop iteration from the wake-up at its deadline to the next sleep (the
// whole tick phase: capture including its wait for new content, conversion,
// encode, hand-over, bitrate update); work_median_ms / work_p99_ms leave out
// the capture's wait, counting only from the capture's return to the next sleep
// plus the capture of a changed screen (capture_ms, from the acquire calls that
// returned a picture without waiting); fps is pictures handed over per second;
// late_pictures counts pictures handed over more than one interval after the
// end of their own interval (max_late_ms the worst). The channel discards the
// units (the send over ::1 is BM_FullHostIteration's send_ms), so no Viewer
// shares the two cores with the Host.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "base/stop_aware_sleep.h"
#include "testing/video_session_fixture.h"
#include "testing/xvfb_fixture.h"
#include "video/host/bgra_to_nv12.h"
#include "video/host/desktop_capture.h"
#include "video/host/desktop_streamer.h"
#include "video/host/h264_encoder.h"
#include "video/host/plain_video_channel.h"
#include "video/viewer/video_frame_receiver.h"
#include "wire/frame_codec.h"

namespace {

using namespace lumaro::remote;
using Clock = std::chrono::steady_clock;
using testing::loopback;

constexpr int kPictures = 300;

double ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

double percentile(std::vector<double> values, double p) {
  std::sort(values.begin(), values.end());
  const auto index = static_cast<std::size_t>(p * static_cast<double>(values.size() - 1) + 0.5);
  return values[std::min(index, values.size() - 1)];
}

// A desktop-like screen: background, a window with a title bar and lines of
// glyph-sized marks.
void drawDesktop(testing::XvfbFixture& x, std::uint32_t w, std::uint32_t h) {
  x.fillRect(0, 0, w, h, 0x3a6ea5);
  const int winX = static_cast<int>(w / 16), winY = static_cast<int>(h / 12);
  const std::uint32_t winW = w * 3 / 4, winH = h * 3 / 4;
  x.fillRect(winX, winY, winW, winH, 0xf4f4f4);
  x.fillRect(winX, winY, winW, 28, 0x2b2b2b);
  std::uint32_t seed = 12345;
  for (int line = 0; line < static_cast<int>(winH - 60) / 22; ++line) {
    int cx = winX + 12;
    const int cy = winY + 44 + line * 22;
    while (cx < winX + static_cast<int>(winW) - 40) {
      seed = seed * 1103515245 + 12345;
      const std::uint32_t glyph = 5 + (seed >> 16) % 6;
      if ((seed >> 8) % 7 != 0) x.fillRect(cx, cy, glyph, 12, 0x202020);
      cx += static_cast<int>(glyph) + 3;
    }
  }
}

// The Viewer's side: proves the token, reads frames and consumes them; publishes
// the pts of each finished picture.
class ViewerSide {
 public:
  explicit ViewerSide(const VideoOffer& offer) {
    socket_ = testing::connectTo(loopback(offer.port));
    testing::must(socket_.setNoDelay(true), "viewer nodelay");
    writeAll(testing::videoBinding(offer));
  }

  void start() {
    thread_ = std::jthread([this](std::stop_token stop) { run(stop); });
  }

  // Waits for the picture with this pts; returns when it arrived. A picture that
  // never comes (held back by the decoder, lost) ends the run instead of hanging it.
  void waitFor(std::uint64_t pts) {
    std::unique_lock lock(mutex_);
    if (!arrived_.wait_for(lock, std::chrono::seconds(10),
                           [&] { return lastPts_ == pts || failed_; })) {
      throw std::runtime_error("viewer produced no picture for pts " + std::to_string(pts));
    }
    if (failed_) throw std::runtime_error("viewer failed: " + error_);
  }

  ~ViewerSide() {
    socket_.shutdownBoth();
    thread_ = {};
  }

  void readAcknowledgement() {
    std::array<std::uint8_t, 8> ack{};
    readExact(ack);
  }

 private:
  void writeAll(std::span<const std::uint8_t> bytes) {
    for (std::size_t done = 0; done < bytes.size();) {
      const auto r = socket_.sendSome(bytes.subspan(done));
      if (r.status != IoStatus::Ok) throw std::runtime_error("viewer send");
      done += r.bytes;
    }
  }
  void readExact(std::span<std::uint8_t> bytes) {
    for (std::size_t done = 0; done < bytes.size();) {
      const auto r = socket_.receiveSome(bytes.subspan(done));
      if (r.status != IoStatus::Ok) throw std::runtime_error("Peer disconnected");
      done += r.bytes;
    }
  }
  void run(std::stop_token stop) {
    VideoFrameReceiver receiver(nullptr);
    try {
      while (!stop.stop_requested()) {
        const wire::Frame frame =
            wire::readFrame([this](std::span<std::uint8_t> b) { readExact(b); }, 8'388'608);
        if (auto image = receiver.consume(frame)) {
          std::lock_guard lock(mutex_);
          lastPts_ = image->ptsNs;
          arrived_.notify_all();
        }
      }
    } catch (const std::exception& e) {
      std::lock_guard lock(mutex_);
      failed_ = true;
      error_ = e.what();
      arrived_.notify_all();
    }
  }

  Socket socket_;
  std::mutex mutex_;
  std::condition_variable arrived_;
  std::uint64_t lastPts_ = ~std::uint64_t{0};
  bool failed_ = false;
  std::string error_;
  std::jthread thread_;
};

void BM_FullHostIteration(benchmark::State& state) {
  const auto width = static_cast<std::uint32_t>(state.range(0));
  const auto height = static_cast<std::uint32_t>(state.range(1));
  if (!testing::XvfbFixture::available()) {
    state.SkipWithError("Xvfb is not installed");
    return;
  }
  testing::XvfbFixture xvfb(width, height);
  drawDesktop(xvfb, width, height);

  // The control connection over ::1 that the channel binds to.
  testing::ControlPair control;

  PlainVideoChannel channel(control.host);
  ViewerSide viewer(channel.offerEndpoint());
  channel.accept(testing::consentedHost(), {});
  viewer.readAcknowledgement();
  viewer.start();

  const auto capture = openDesktopCapture();
  H264Encoder encoder({width, height}, false, {});
  std::vector<double> total, captureMs, convertMs, encodeMs, sendMs, viewerMs;
  std::int64_t pts = 1;
  int picture = 0;
  for (auto _ : state) {
    // Untimed: the desktop changes (a block moves, a glyph is typed).
    const int blockX = 40 + (picture * 4) % static_cast<int>(width - 200);
    xvfb.fillRect(blockX, static_cast<int>(height) - 120, 64, 64, 0xd04040 + picture % 64);
    xvfb.fillRect(static_cast<int>(width / 16) + 12 + (picture % 120) * 8,
                  static_cast<int>(height / 12) + 44, 5, 12, 0x202020 + (picture % 3) * 0x101010);
    ++picture;

    const auto t0 = Clock::now();
    std::optional<DesktopFrame> image;
    // The desktop just changed, so a picture comes at once; a capture that keeps
    // answering "nothing changed" ends the run instead of spinning forever.
    const auto captureDeadline = t0 + std::chrono::seconds(10);
    while (!image) {
      if (Clock::now() > captureDeadline) throw std::runtime_error("capture saw no change");
      image = capture->acquire({}, DesktopCapture::kMaxWait);
    }
    const auto t1 = Clock::now();
    // As the streaming loop does: read in place, written into the encoder's input.
    bgraToNv12(image->pixels, image->width, image->height, image->pitch, encoder.inputPicture());
    const auto t2 = Clock::now();
    const H264AccessUnit unit = encoder.encodeInput(pts);
    const auto t3 = Clock::now();
    channel.sendAccessUnit(unit, {});
    const auto t4 = Clock::now();
    viewer.waitFor(static_cast<std::uint64_t>(pts));
    const auto t5 = Clock::now();
    ++pts;

    state.SetIterationTime(std::chrono::duration<double>(t5 - t0).count());
    total.push_back(ms(t5 - t0));
    captureMs.push_back(ms(t1 - t0));
    convertMs.push_back(ms(t2 - t1));
    encodeMs.push_back(ms(t3 - t2));
    sendMs.push_back(ms(t4 - t3));
    viewerMs.push_back(ms(t5 - t4));
  }
  state.counters["median_ms"] = percentile(total, 0.5);
  state.counters["p99_ms"] = percentile(total, 0.99);
  state.counters["capture_ms"] = percentile(captureMs, 0.5);
  state.counters["nv12_ms"] = percentile(convertMs, 0.5);
  state.counters["encode_ms"] = percentile(encodeMs, 0.5);
  state.counters["send_ms"] = percentile(sendMs, 0.5);
  state.counters["viewer_ms"] = percentile(viewerMs, 0.5);
  // The session's first picture pays the start-up (first full read, the
  // encoder's first IDR and its buffers' first touch); the medians leave it out.
  state.SetLabel(encoder.info().name + " first picture: capture " +
                 std::to_string(int(captureMs.front())) + " ms, NV12 " +
                 std::to_string(int(convertMs.front())) + " ms, encode " +
                 std::to_string(int(encodeMs.front())) + " ms, second encode " +
                 std::to_string(int(encodeMs.at(1))) + " ms");
  channel.close();
}

BENCHMARK(BM_FullHostIteration)
    ->Args({1280, 720})
    ->Args({1920, 1080})
    ->Args({3840, 2160})
    ->Iterations(kPictures)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

// The steady clock, recording every deadline the loop sleeps towards, when it
// went to sleep and when it woke.
class RecordingClock final : public lumaro::remote::base::Clock {
 public:
  TimePoint now() const override { return std::chrono::steady_clock::now(); }
  void sleepUntil(TimePoint deadline, const std::stop_token& stop) override {
    const TimePoint asleep = std::chrono::steady_clock::now();
    if (!wakes.empty()) {
      ticks.push_back(ms(asleep - wakes.back()));
      if (captureEnd > wakes.back()) work.push_back(ms(asleep - captureEnd) + lastCaptureMs);
    }
    lumaro::remote::base::sleepUntil(deadline, stop);
    wakes.push_back(std::chrono::steady_clock::now());
    deadlines.push_back(deadline);
  }
  std::vector<TimePoint> deadlines;
  std::vector<TimePoint> wakes;
  std::vector<double> ticks;   // ms from a wake to the next sleep
  std::vector<double> work;    // the same without the capture's wait
  std::vector<double> readMs;  // acquire calls that found a change at once
  TimePoint captureEnd;
  double lastCaptureMs = 0.0;
};

// The platform's capture, timed.
class TimedCapture final : public DesktopCapture {
 public:
  TimedCapture(std::unique_ptr<DesktopCapture> inner, RecordingClock& clock)
      : inner_(std::move(inner)), clock_(clock) {}
  VideoSize desktopSize() const override { return inner_->desktopSize(); }
  std::optional<DesktopFrame> acquire(std::stop_token stop,
                                      std::chrono::milliseconds maxWait) override {
    const auto start = Clock::now();
    // A change already announced is read without waiting: that call's time is
    // the capture's own cost. Otherwise the wait for the next change is idle time.
    std::optional<DesktopFrame> picture = inner_->acquire(stop, std::chrono::milliseconds(0));
    bool waited = false;
    if (!picture && !stop.stop_requested()) {
      waited = true;
      picture = inner_->acquire(stop, maxWait);
    }
    const auto end = Clock::now();
    clock_.captureEnd = end;
    clock_.lastCaptureMs = 0.0;
    if (picture && !waited) {
      clock_.lastCaptureMs = ms(end - start);
      clock_.readMs.push_back(clock_.lastCaptureMs);
    }
    return picture;
  }

 private:
  std::unique_ptr<DesktopCapture> inner_;
  RecordingClock& clock_;
};

// Hands units to nothing; records when each one was handed over and the
// deadline of the tick that produced it.
class DiscardingChannel final : public VideoStreamChannel {
 public:
  explicit DiscardingChannel(RecordingClock& clock) : clock_(clock) {}
  void accept(const SessionSnapshot&, std::stop_token) override {}
  void sendAccessUnit(const H264AccessUnit& unit, std::stop_token) override {
    benchmark::DoNotOptimize(unit.bytes.data());
    lateness.push_back(ms(Clock::now() - (clock_.deadlines.back() + kInterval)));
  }
  bool close() override { return true; }
  NetworkKind networkKind() const override { return NetworkKind::Wired; }
  std::uint32_t interfaceIndex() const override { return 1; }

  static constexpr auto kInterval = std::chrono::nanoseconds(16'666'666);
  std::vector<double> lateness;  // ms after the end of the picture's own interval

 private:
  RecordingClock& clock_;
};

void BM_StreamDesktop(benchmark::State& state) {
  const auto width = static_cast<std::uint32_t>(state.range(0));
  const auto height = static_cast<std::uint32_t>(state.range(1));
  if (!testing::XvfbFixture::available()) {
    state.SkipWithError("Xvfb is not installed");
    return;
  }
  testing::XvfbFixture xvfb(width, height);
  drawDesktop(xvfb, width, height);
  for (auto _ : state) {
    const auto clock = std::make_shared<RecordingClock>();
    DiscardingChannel channel(*clock);
    StreamDesktopOptions options;
    options.maxFrames = 600;
    options.channelAccepted = true;
    options.viewerNetwork = NetworkKind::Wired;  // full size, no network budget
    options.clock = clock;
    options.openCapture = [&clock] {
      return std::make_unique<TimedCapture>(openDesktopCapture(), *clock);
    };
    std::jthread typist([&](std::stop_token stop) {
      // A desktop in motion: a block moves and a glyph is typed every 8 ms.
      for (int picture = 0; !stop.stop_requested(); ++picture) {
        const int blockX = 40 + (picture * 4) % static_cast<int>(width - 200);
        xvfb.fillRect(blockX, static_cast<int>(height) - 120, 64, 64, 0xd04040 + picture % 64);
        xvfb.fillRect(static_cast<int>(width / 16) + 12 + (picture % 120) * 8,
                      static_cast<int>(height / 12) + 44, 5, 12,
                      0x202020 + (picture % 3) * 0x101010);
        std::this_thread::sleep_for(std::chrono::milliseconds(8));
      }
    });
    const HostVideoStats stats = streamDesktop(channel, std::stop_token{}, options);
    typist.request_stop();
    typist.join();
    state.SetIterationTime(stats.seconds);
    state.counters["fps"] = double(stats.frames) / stats.seconds;
    state.counters["tick_median_ms"] = percentile(clock->ticks, 0.5);
    state.counters["tick_p99_ms"] = percentile(clock->ticks, 0.99);
    state.counters["work_median_ms"] = percentile(clock->work, 0.5);
    state.counters["work_p99_ms"] = percentile(clock->work, 0.99);
    state.counters["capture_ms"] = percentile(clock->readMs, 0.5);
    state.counters["late_pictures"] =
        double(std::count_if(channel.lateness.begin(), channel.lateness.end(),
                             [](double late) { return late > ms(DiscardingChannel::kInterval); }));
    state.counters["max_late_ms"] =
        *std::max_element(channel.lateness.begin(), channel.lateness.end());
    // Which pictures were late tells start-up (the encoder's first pictures)
    // from a stall in the steady state.
    std::string late;
    for (std::size_t i = 0; i < channel.lateness.size(); ++i) {
      if (channel.lateness[i] > ms(DiscardingChannel::kInterval)) {
        late += " #" + std::to_string(i) + "+" + std::to_string(int(channel.lateness[i])) + "ms";
      }
    }
    if (!late.empty() && clock->ticks.size() >= 2) {
      late += " (first ticks " + std::to_string(int(clock->ticks[0])) + " and " +
              std::to_string(int(clock->ticks[1])) + " ms)";
    }
    state.SetLabel(stats.encoder.name + " " + std::to_string(stats.width) + "x" +
                   std::to_string(stats.height) + (late.empty() ? "" : " late:" + late));
  }
}
BENCHMARK(BM_StreamDesktop)
    ->Args({1280, 720})
    ->Args({1920, 1080})
    ->Args({3840, 2160})
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kSecond);

}  // namespace

BENCHMARK_MAIN();
