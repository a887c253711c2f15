// Queueing on the video connection when the Viewer is slower than the stream: the real
// PlainVideoChannel sends 6 Mbit/s of pictures at 60 fps (12.5 KB each, stamped with
// the Host's steady clock) over ::1 to a reader that takes only 4.8 Mbit/s. The
// reference is the same run with the queue bounds off, as before they existed: the
// Host's socket without TCP_NOTSENT_LOWAT and the Viewer's with the kernel's
// auto-tuned receive buffer. Both run in the same program, one after the other.
//
// Run: build/<dir>/bench/video_queue_bench
// Reported per mode (bounded 0 = reference, 1 = with the bounds), over an 8 s run:
//   latency_end_ms   mean age of the pictures read in the last second (stamp -> read)
//   latency_max_ms   the oldest picture read
//   unsent_max_kb    most bytes the Host's kernel held unsent (SIOCOUTQNSD)
//   send_mean_ms     time sendAccessUnit took, the figure the bitrate controller reads
//   pressure_after_s when a send first took longer than a frame interval (the Host
//                    feels the slow Viewer); the run's length when it never did
// What matters: latency_end_ms and unsent_max_kb of mode 1 against mode 0.

#include <benchmark/benchmark.h>
#include <linux/sockios.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/ioctl.h>
#include <sys/socket.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <thread>
#include <vector>

#include "testing/video_session_fixture.h"
#include "video/host/plain_video_channel.h"
#include "video/viewer/receive_video.h"
#include "wire/frame_decoder.h"
#include "wire/video_frame_packet.h"

namespace {

using namespace lumaro::remote;
using Clock = std::chrono::steady_clock;
using testing::loopback;

constexpr auto kRunLength = std::chrono::seconds(8);
constexpr auto kFrameInterval = std::chrono::microseconds(16'667);
constexpr std::size_t kPictureBytes = 6'000'000 / 8 / 60;
constexpr double kReaderBytesPerSecond = 4'800'000 / 8.0;

const std::vector<std::uint8_t> kSps = {0, 0, 0, 1, 0x67, 0x4d, 0x00, 0x1f, 0xab};
const std::vector<std::uint8_t> kPps = {0, 0, 0, 1, 0x68, 0xee, 0x3c, 0x80};

std::uint64_t nowNs() {
  return static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch())
          .count());
}

double ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

// A picture the channel accepts: SPS and PPS, then one IDR or P slice padded to size.
H264AccessUnit picture(bool idr) {
  H264AccessUnit unit;
  unit.parameterSets = kSps;
  unit.parameterSets.insert(unit.parameterSets.end(), kPps.begin(), kPps.end());
  unit.bytes = idr ? std::vector<std::uint8_t>{0, 0, 0, 1, 0x65, 0x88, 0x84, 0x00}
                   : std::vector<std::uint8_t>{0, 0, 0, 1, 0x41, 0x9a, 0x12, 0x34};
  unit.bytes.resize(kPictureBytes, 0x55);
  unit.idr = idr;
  return unit;
}

// The Host end of the video connection: the channel's own socket, found by its port.
int hostVideoSocket(std::uint16_t port) {
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    const int fd = std::atoi(entry.path().filename().c_str());
    sockaddr_in6 local{};
    sockaddr_in6 peer{};
    socklen_t length = sizeof local;
    socklen_t peerLength = sizeof peer;
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &length) == 0 &&
        local.sin6_family == AF_INET6 && ntohs(local.sin6_port) == port &&
        ::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &peerLength) == 0) {
      return fd;
    }
  }
  throw std::runtime_error("video socket not found");
}

// Reads at a fixed byte rate and records the age of every picture it completes.
class SlowViewer {
 public:
  SlowViewer(const VideoOffer& offer, bool bounded) {
    socket_ = testing::tcp6();
    if (bounded) {
      testing::must(socket_.setReceiveBufferSize(kVideoReceiveBufferBytes), "receive buffer");
    }
    const IoResult connected = socket_.connect(loopback(offer.port));
    if (connected.status != IoStatus::Ok) testing::must(connected.error, "connect");
    testing::must(socket_.setTimeouts(std::chrono::milliseconds(100), true, true), "timeouts");
    std::vector<std::uint8_t> binding = testing::videoBinding(offer);
    socket_.sendSome(binding);
    thread_ = std::jthread([this](std::stop_token stop) { read(stop); });
  }

  struct Sample {
    Clock::time_point readAt;
    double ageMs;
  };
  std::vector<Sample> samples() {
    const std::lock_guard lock(mutex_);
    return samples_;
  }
  void stop() {
    thread_.request_stop();
    socket_.shutdownBoth();
    thread_ = {};
  }

 private:
  void read(std::stop_token stop) {
    std::array<std::uint8_t, 8> acknowledgement{};
    for (std::size_t got = 0; got < 8 && !stop.stop_requested();) {
      const IoResult r = socket_.receiveSome(std::span(acknowledgement).subspan(got));
      if (r.status == IoStatus::Ok) got += r.bytes;
      if (r.status == IoStatus::Closed || r.status == IoStatus::Failed) return;
    }
    wire::FrameDecoder decoder;
    std::vector<wire::Frame> frames;
    std::string error;
    std::array<std::uint8_t, 4096> chunk{};
    const auto start = Clock::now();
    double taken = 0;
    while (!stop.stop_requested()) {
      // Never ahead of the reader's byte rate.
      const auto due = start + std::chrono::duration_cast<Clock::duration>(
                                   std::chrono::duration<double>(taken / kReaderBytesPerSecond));
      std::this_thread::sleep_until(due);
      const IoResult r = socket_.receiveSome(chunk);
      if (r.status == IoStatus::WouldBlock) continue;
      if (r.status != IoStatus::Ok) return;
      taken += static_cast<double>(r.bytes);
      frames.clear();
      if (decoder.push(std::span(chunk).first(r.bytes), frames, error) ==
          wire::FrameDecoder::kProtocolError) {
        return;
      }
      const std::uint64_t now = nowNs();
      for (const wire::Frame& frame : frames) {
        wire::VideoFramePacket packet;
        if (!frame.is(wire::MessageType::VideoFrame) ||
            !wire::parseVideoFrame(frame.payload, packet, error)) {
          continue;
        }
        const std::lock_guard lock(mutex_);
        samples_.push_back({Clock::now(), static_cast<double>(now - packet.ptsNs) / 1e6});
      }
    }
  }

  Socket socket_;
  std::mutex mutex_;
  std::vector<Sample> samples_;
  std::jthread thread_;
};

void BM_SlowViewerQueue(benchmark::State& state) {
  const bool bounded = state.range(0) != 0;
  for (auto _ : state) {
    testing::ControlPair control;
    PlainVideoChannel channel(control.host);
    const VideoOffer offer = channel.offerEndpoint();
    std::thread acceptor([&] { channel.accept(testing::consentedHost(), {}); });
    SlowViewer viewer(offer, bounded);
    acceptor.join();
    const int hostSocket = hostVideoSocket(offer.port);
    if (!bounded) {
      // The kernel's default: no limit on unsent bytes.
      const int unlimited = -1;
      ::setsockopt(hostSocket, IPPROTO_TCP, TCP_NOTSENT_LOWAT, &unlimited, sizeof unlimited);
    }

    std::size_t unsentMax = 0;
    double sendTotalMs = 0;
    std::size_t sends = 0;
    double pressureAfterS = std::chrono::duration<double>(kRunLength).count();
    const auto start = Clock::now();
    auto next = start;
    bool first = true;
    while (Clock::now() - start < kRunLength) {
      std::this_thread::sleep_until(next);
      H264AccessUnit unit = picture(first);
      first = false;
      unit.ptsNs = static_cast<std::int64_t>(nowNs());
      const auto before = Clock::now();
      channel.sendAccessUnit(unit, {});
      const auto took = Clock::now() - before;
      sendTotalMs += ms(took);
      ++sends;
      if (took > kFrameInterval &&
          pressureAfterS == std::chrono::duration<double>(kRunLength).count()) {
        pressureAfterS = std::chrono::duration<double>(before - start).count();
      }
      int unsent = 0;
      if (::ioctl(hostSocket, SIOCOUTQNSD, &unsent) == 0) {
        unsentMax = std::max(unsentMax, static_cast<std::size_t>(std::max(unsent, 0)));
      }
      // Like the streaming loop: a picture whose slot has passed is skipped.
      next += kFrameInterval;
      while (next < Clock::now()) next += kFrameInterval;
    }
    const auto end = Clock::now();
    viewer.stop();
    channel.close();

    double lastSecondTotal = 0;
    std::size_t lastSecondCount = 0;
    double ageMax = 0;
    for (const auto& sample : viewer.samples()) {
      ageMax = std::max(ageMax, sample.ageMs);
      if (end - sample.readAt <= std::chrono::seconds(1)) {
        lastSecondTotal += sample.ageMs;
        ++lastSecondCount;
      }
    }
    state.counters["latency_end_ms"] =
        lastSecondCount ? lastSecondTotal / static_cast<double>(lastSecondCount) : 0;
    state.counters["latency_max_ms"] = ageMax;
    state.counters["unsent_max_kb"] = static_cast<double>(unsentMax) / 1024.0;
    state.counters["send_mean_ms"] = sends ? sendTotalMs / static_cast<double>(sends) : 0;
    state.counters["pressure_after_s"] = pressureAfterS;
  }
}

BENCHMARK(BM_SlowViewerQueue)
    ->ArgName("bounded")
    ->Arg(0)
    ->Arg(1)
    ->Iterations(1)
    ->Unit(benchmark::kSecond)
    ->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
