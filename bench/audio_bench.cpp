// Audio latency of a live session between two devices on the network test bed: clicks
// played into the Host's sink (device A) are heard at the Viewer's sink (device B), for
// 60 s with three 120 ms stalls of the Host (its process stopped, as a busy machine
// would hold it), in the default mode and in the Viewer's low-latency mode (argument 1).
// Besides the median and 99th percentile, "worst_after_stall_ms" is how far above the
// latency before the first stall the first click heard 2 s or more after each stall
// came, the worst of the three: how well the Viewer's queue comes back to its depth. Both
// sinks' monitors are read by this process with the same 10 ms fragments and every
// fragment is stamped on arrival with one steady clock, so a click's time at each sink is
// known on the same clock and the reading delay cancels. The figure is the session's own
// (capture, the 250 ms-bounded queues, TLS over the veth link, the jitter queue's 60 ms
// start-up and the playback buffer); there is no reference to compare with. The CPU time
// audio costs each side is the agents' CPU time per second while a tone plays, with the
// session's audio on, less the same without audio in a second session of the same pair.
// The audio/video offset at the Viewer is the median time a white flash drawn on the
// Host's display takes to reach the Viewer's newest image, less the median click latency
// of the same session: positive when the picture lags the sound.
#include <benchmark/benchmark.h>
#include <pulse/error.h>
#include <pulse/simple.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "testing/device_agent_process.h"
#include "testing/netns_fixture.h"
#include "testing/pulse_fixture.h"
#include "testing/root.h"
#include "testing/xvfb_fixture.h"

namespace {

using namespace lumaro::remote;
using testing::DeviceAgent;
using testing::NetnsTestBed;
using testing::PulseFixture;
using testing::XvfbFixture;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr int kClicks = 100;  // 60 s
constexpr std::chrono::milliseconds kStall{120};
constexpr std::chrono::seconds kStallTimes[] = {std::chrono::seconds(15), std::chrono::seconds(30),
                                                std::chrono::seconds(45)};
// Longer than any latency the two 250 ms queues allow, so each click heard belongs to
// the click sent just before it.
constexpr int kClickSpacingMs = 600;
constexpr std::uint32_t kFragmentFrames = 480;

std::string agentPath() {
  const char* chosen = std::getenv("LUMARO_DEVICE_AGENT");
  return chosen != nullptr && *chosen != '\0' ? chosen : LUMARO_DEVICE_AGENT;
}

// Reads a sink's monitor on its own thread and keeps the steady-clock time of every
// click's first loud frame: one above 1000 after at least 50 ms below 200.
class ClickListener {
 public:
  explicit ClickListener(const std::string& server) {
    const pa_sample_spec spec{PA_SAMPLE_S16LE, 48000, 2};
    pa_buffer_attr attr;
    attr.maxlength = static_cast<std::uint32_t>(-1);
    attr.tlength = static_cast<std::uint32_t>(-1);
    attr.prebuf = static_cast<std::uint32_t>(-1);
    attr.minreq = static_cast<std::uint32_t>(-1);
    attr.fragsize = kFragmentFrames * 4;
    int error = 0;
    stream_ = pa_simple_new(server.c_str(), "audio bench", PA_STREAM_RECORD,
                            (std::string(PulseFixture::kSink) + ".monitor").c_str(), "clicks",
                            &spec, nullptr, &attr, &error);
    if (stream_ == nullptr) throw std::runtime_error(pa_strerror(error));
    thread_ = std::jthread([this](std::stop_token stop) { listen(stop); });
  }
  ~ClickListener() {
    thread_.request_stop();
    thread_.join();
    pa_simple_free(stream_);
  }
  std::vector<Clock::time_point> clicks() {
    std::lock_guard lock(mutex_);
    return clicks_;
  }

 private:
  void listen(std::stop_token stop) {
    std::vector<std::int16_t> pcm(kFragmentFrames * 2);
    std::uint32_t quietFrames = 0;
    while (!stop.stop_requested()) {
      int error = 0;
      if (pa_simple_read(stream_, pcm.data(), pcm.size() * 2, &error) < 0) return;
      const Clock::time_point arrived = Clock::now();
      for (std::uint32_t i = 0; i < kFragmentFrames; ++i) {
        const int level = std::abs(int{pcm[i * 2]});
        // The click's second frame is already above 1000; the first is 0.
        if (level > 1000 && quietFrames >= 2400) {
          // The fragment's last frame arrived now; this one is older by the frames after it.
          const auto age =
              std::chrono::nanoseconds(std::int64_t{kFragmentFrames - i} * 1'000'000'000 / 48000);
          std::lock_guard lock(mutex_);
          clicks_.push_back(arrived - age);
        }
        quietFrames = level < 200 ? quietFrames + 1 : 0;
      }
    }
  }

  pa_simple* stream_ = nullptr;
  std::mutex mutex_;
  std::vector<Clock::time_point> clicks_;
  std::jthread thread_;
};

// Milliseconds from drawing a white square in the middle of the Host's black desktop
// until the Viewer's newest image shows it, for each of `count` flashes.
std::vector<double> flashLatencies(XvfbFixture& hostDisplay, DeviceAgent& viewer, int count) {
  const auto centre = [&] {
    std::istringstream reply(viewer.ask("image 500 500"));
    std::string skip;
    for (int i = 0; i < 6 && reply >> skip; ++i) {
    }
    int r = 0, g = 0, b = 0;
    char comma = 0;
    reply >> r >> comma >> g >> comma >> b;
    return r + g + b;
  };
  std::vector<double> latencies;
  for (int i = 0; i < count; ++i) {
    hostDisplay.fillRect(540, 260, 200, 200, 0xFFFFFF);
    const auto drawn = Clock::now();
    while (Clock::now() - drawn < 2s) {
      if (centre() > 600) {
        latencies.push_back(
            std::chrono::duration<double, std::milli>(Clock::now() - drawn).count());
        break;
      }
    }
    hostDisplay.fillRect(540, 260, 200, 200, 0x000000);
    const auto cleared = Clock::now();
    while (Clock::now() - cleared < 2s && centre() > 150) {
    }
    std::this_thread::sleep_for(200ms);
  }
  return latencies;
}

// The CPU time (user and system, all threads) a process has used, in seconds.
double cpuSeconds(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // The fields after the command name, which is in parentheses and may hold spaces.
  std::istringstream fields(stat.substr(stat.rfind(')') + 2));
  std::string field;
  double ticks = 0;
  for (int i = 3; i <= 15 && fields >> field; ++i) {
    if (i == 14 || i == 15) ticks += std::stod(field);  // utime, stime
  }
  return ticks / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

// Each agent's CPU milliseconds per second while the Host's sink plays a 10 s tone.
std::pair<double, double> cpuWhilePlaying(PulseFixture& hostAudio, const DeviceAgent& host,
                                          const DeviceAgent& viewer) {
  const std::vector<std::int16_t> tone = testing::stereoTone(440, 0.3, 10s);
  const double hostBefore = cpuSeconds(host.pid());
  const double viewerBefore = cpuSeconds(viewer.pid());
  const auto start = Clock::now();
  hostAudio.play(tone);
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  return {(cpuSeconds(host.pid()) - hostBefore) * 1000 / seconds,
          (cpuSeconds(viewer.pid()) - viewerBefore) * 1000 / seconds};
}

double percentile(std::vector<double> values, double p) {
  std::sort(values.begin(), values.end());
  const auto at = static_cast<std::size_t>(std::ceil(p * static_cast<double>(values.size()))) - 1;
  return values[std::min(at, values.size() - 1)];
}

void BM_HostSinkToViewerSink(benchmark::State& state) {
  if (!testing::runningAsRoot()) {
    state.SkipWithError("the network test bed needs root");
    return;
  }
  ::signal(SIGPIPE, SIG_IGN);
  for (auto _ : state) {
    NetnsTestBed bed;
    XvfbFixture hostDisplay(1280, 720);
    XvfbFixture viewerDisplay(1280, 720);
    PulseFixture hostAudio;
    PulseFixture viewerAudio;
    const fs::path root =
        fs::temp_directory_path() / ("lmr-audio-bench-" + std::to_string(::getpid()));
    fs::remove_all(root);
    fs::create_directories(root / "a");
    fs::create_directories(root / "b");
    {
      DeviceAgent host(agentPath(), bed, NetnsTestBed::Device::A, hostDisplay.display(), root / "a",
                       {"PULSE_SERVER=" + hostAudio.server()});
      DeviceAgent viewer(agentPath(), bed, NetnsTestBed::Device::B, viewerDisplay.display(),
                         root / "b", {"PULSE_SERVER=" + viewerAudio.server()});
      host.command(LMR_COMMAND_SET_HOST_MODE, 1);
      viewer.command(LMR_COMMAND_SET_REMOTE_AUDIO, 1);
      const bool lowLatency = state.range(0) != 0;
      viewer.command(LMR_COMMAND_SET_LOW_LATENCY, lowLatency ? 1 : 0);
      const auto ready = host.waitFor(
          [](const wire::JsonValue& d) { return DeviceAgent::statusOf(d) == "Ready"; });
      const auto port = ready->member("listeningPort").asUnsigned(65535);
      const std::string connect = "connect fe80::a0 " + std::to_string(port) + " " +
                                  std::to_string(bed.interfaceIndex(NetnsTestBed::Device::B, 0)) +
                                  " " + ready->member("deviceId").asString(256) + " 0";
      viewer.ask(connect);
      const auto hostAsked = host.waitFor(DeviceAgent::hasPairing);
      const auto viewerAsked = viewer.waitFor(DeviceAgent::hasPairing);
      if (!hostAsked || !viewerAsked) {
        state.SkipWithError("no pairing question");
        break;
      }
      host.command(LMR_COMMAND_ANSWER_PAIRING, 1,
                   hostAsked->member("pairing").member("requestId").asString(256));
      viewer.command(LMR_COMMAND_ANSWER_PAIRING, 1,
                     viewerAsked->member("pairing").member("requestId").asString(256));
      const auto playing = viewer.waitFor([](const wire::JsonValue& d) {
        return d.member("audioStatus").asString(4096) == "Remote audio enabled";
      });
      if (!playing) {
        state.SkipWithError("the Viewer's audio did not start");
        break;
      }

      std::vector<double> latencies;
      {
        ClickListener atHost(hostAudio.server());
        ClickListener atViewer(viewerAudio.server());
        std::this_thread::sleep_for(300ms);
        // One stream of clicks: a 10 ms burst of 1 kHz, then silence.
        const std::vector<std::int16_t> click = testing::stereoTone(1000, 0.5, 10ms);
        std::vector<std::int16_t> clicks(std::size_t{kClicks} * kClickSpacingMs * 48 * 2, 0);
        for (int i = 0; i < kClicks; ++i) {
          std::copy(click.begin(), click.end(),
                    clicks.begin() + std::ptrdiff_t{i} * kClickSpacingMs * 48 * 2);
        }
        const Clock::time_point playStart = Clock::now();
        std::vector<Clock::time_point> stalls;
        std::jthread staller([&](std::stop_token stop) {
          for (const auto at : kStallTimes) {
            std::this_thread::sleep_until(playStart + at);
            if (stop.stop_requested()) return;
            stalls.push_back(Clock::now());
            ::kill(host.pid(), SIGSTOP);
            std::this_thread::sleep_for(kStall);
            ::kill(host.pid(), SIGCONT);
          }
        });
        hostAudio.play(clicks);
        staller.join();
        std::this_thread::sleep_for(500ms);
        const auto sent = atHost.clicks();
        const auto heard = atViewer.clicks();
        std::vector<std::pair<Clock::time_point, double>> timed;  // sent at, latency
        for (const Clock::time_point at : sent) {
          const auto match = std::find_if(heard.begin(), heard.end(), [&](Clock::time_point t) {
            return t >= at && t - at < std::chrono::milliseconds(kClickSpacingMs);
          });
          if (match != heard.end()) {
            const double ms = std::chrono::duration<double, std::milli>(*match - at).count();
            latencies.push_back(ms);
            timed.emplace_back(at, ms);
          }
        }
        state.counters["clicks_sent"] = static_cast<double>(sent.size());
        // The depth before the first stall, and how far above it the queue still was
        // 2 s after each stall.
        std::vector<double> before;
        for (const auto& [at, ms] : timed) {
          if (!stalls.empty() && at < stalls.front()) before.push_back(ms);
        }
        if (!before.empty()) {
          const double settled = percentile(before, 0.5);
          double worst = 0;
          for (const Clock::time_point stall : stalls) {
            const auto after = std::find_if(timed.begin(), timed.end(),
                                            [&](const auto& t) { return t.first >= stall + 2s; });
            if (after != timed.end()) worst = std::max(worst, after->second - settled);
          }
          state.counters["before_stalls_median_ms"] = settled;
          state.counters["worst_after_stall_ms"] = worst;
        }
      }
      if (latencies.empty()) {
        state.SkipWithError("no click reached the Viewer");
        break;
      }
      state.counters["clicks_heard"] = static_cast<double>(latencies.size());
      state.counters["latency_median_ms"] = percentile(latencies, 0.5);
      state.counters["latency_p99_ms"] = percentile(latencies, 0.99);
      state.counters["latency_min_ms"] = percentile(latencies, 0.0001);

      // The picture's delay beside the sound's, in the same session.
      const std::vector<double> flashes = flashLatencies(hostDisplay, viewer, 15);
      if (!flashes.empty()) {
        state.counters["video_flash_median_ms"] = percentile(flashes, 0.5);
        state.counters["av_offset_ms"] = percentile(flashes, 0.5) - percentile(latencies, 0.5);
      }

      // What audio costs: the same tone with audio, then in a session without it.
      const auto [hostWith, viewerWith] = cpuWhilePlaying(hostAudio, host, viewer);
      viewer.command(LMR_COMMAND_DISCONNECT, 0);
      viewer.waitFor([](const wire::JsonValue& d) { return !DeviceAgent::busy(d); });
      host.waitFor([](const wire::JsonValue& d) { return !DeviceAgent::busy(d); });
      viewer.command(LMR_COMMAND_SET_REMOTE_AUDIO, 0);
      viewer.ask(connect);
      if (!viewer.waitForStatus("Connected")) {
        state.SkipWithError("the second session did not connect");
        break;
      }
      std::this_thread::sleep_for(1s);
      const auto [hostWithout, viewerWithout] = cpuWhilePlaying(hostAudio, host, viewer);
      state.counters["host_cpu_ms_per_s_audio"] = hostWith - hostWithout;
      state.counters["viewer_cpu_ms_per_s_audio"] = viewerWith - viewerWithout;
      state.counters["host_cpu_ms_per_s_without"] = hostWithout;
      state.counters["viewer_cpu_ms_per_s_without"] = viewerWithout;
    }
    fs::remove_all(root);
  }
}

BENCHMARK(BM_HostSinkToViewerSink)
    ->ArgName("low_latency")
    ->Arg(0)
    ->Arg(1)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
