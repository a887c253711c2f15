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

#include "testing/video_session_fixture.h"
#include "testing/xvfb_fixture.h"
#include "video/host/bgra_to_nv12.h"
#include "video/host/desktop_capture.h"
#include "video/host/h264_encoder.h"
#include "video/host/plain_video_channel.h"
#include "video/host/video_socket.h"
#include "video/viewer/video_frame_receiver.h"
#include "wire/frame_codec.h"

namespace {

using namespace lumaro::remote;
using Clock = std::chrono::steady_clock;
using platform::VideoSocket;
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
    socket_ = platform::createTcp6Socket("viewer video");
    platform::connectBlocking(socket_.fd(), loopback(offer.port), "viewer connect");
    platform::setNoDelay(socket_.fd(), "viewer nodelay");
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
    platform::shutdownBoth(socket_.fd());
    thread_ = {};
  }

  void readAcknowledgement() {
    std::array<std::uint8_t, 8> ack{};
    readExact(ack);
  }

 private:
  void writeAll(std::span<const std::uint8_t> bytes) {
    for (std::size_t done = 0; done < bytes.size();) {
      const auto r = platform::sendSome(socket_.fd(), bytes.subspan(done));
      if (r.status != platform::IoStatus::Ok) throw std::runtime_error("viewer send");
      done += r.bytes;
    }
  }
  void readExact(std::span<std::uint8_t> bytes) {
    for (std::size_t done = 0; done < bytes.size();) {
      const auto r = platform::receiveSome(socket_.fd(), bytes.subspan(done));
      if (r.status != platform::IoStatus::Ok) throw std::runtime_error("Peer disconnected");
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

  VideoSocket socket_;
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

  PlainVideoChannel channel(control.host.fd());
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
  state.SetLabel(encoder.info().name);
  channel.close();
}

BENCHMARK(BM_FullHostIteration)
    ->Args({1280, 720})
    ->Args({1920, 1080})
    ->Iterations(kPictures)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
