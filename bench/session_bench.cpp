// A live session between two devices on the network test bed, measured end to end: the
// Host (device A) streams its Xvfb desktop, where a rectangle moves every frame, to the
// Viewer (device B). There is no reference to compare with: the figures are the
// session's own (Ping round trip over the veth link, time from the connect request of a
// paired device to "Connected", images shown per second, and the display latency from
// the Host's capture time to the shown image by the Viewer's Ping clock, which includes
// the presentation queue's designed 50 ms delay). BM_InputRoundTrip times a key pressed
// on the Viewer's display (XTest, as xdotool does) until an X client on the Host's
// display receives it, through the Viewer's window, the control connection and the
// Host's injection. BM_PointerMotion sends pointer motion at 125 events/s the same
// way and times the gaps between arrivals on the Host's display.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "testing/device_agent_process.h"
#include "testing/netns_fixture.h"
#include "testing/root.h"
#include "testing/x_input_recorder.h"
#include "testing/xvfb_fixture.h"

// Last: Xlib's macros would break the headers above.
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

namespace {

using namespace lumaro::remote;
using testing::DeviceAgent;
using testing::NetnsTestBed;
using testing::XvfbFixture;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The agent of this build, or the one named by $LUMARO_DEVICE_AGENT (for example a
// Release agent driven by a harness of another configuration).
std::string agentPath() {
  const char* chosen = std::getenv("LUMARO_DEVICE_AGENT");
  return chosen != nullptr && *chosen != '\0' ? chosen : LUMARO_DEVICE_AGENT;
}

// An empty folder of this process with the data homes "a" and "b" of the two devices.
fs::path freshDataHomes(const std::string& prefix) {
  const fs::path root = fs::temp_directory_path() / (prefix + std::to_string(::getpid()));
  fs::remove_all(root);
  fs::create_directories(root / "a");
  fs::create_directories(root / "b");
  return root;
}

// The connect request the Viewer's agent turns into a probe and the service's connect.
std::string connectRequest(DeviceAgent& host, const NetnsTestBed& bed) {
  host.command(LMR_COMMAND_SET_HOST_MODE, 1);
  const auto ready =
      host.waitFor([](const wire::JsonValue& d) { return DeviceAgent::statusOf(d) == "Ready"; });
  const auto port = ready->member("listeningPort").asUnsigned(65535);
  const std::string hostId = ready->member("deviceId").asString(256);
  return "connect fe80::a0 " + std::to_string(port) + " " +
         std::to_string(bed.interfaceIndex(NetnsTestBed::Device::B, 0)) + " " + hostId + " 1";
}

// First contact: both sides accept the code, then the session ends. False when no
// question came.
bool pairOnce(DeviceAgent& host, DeviceAgent& viewer, const std::string& connect) {
  viewer.ask(connect);
  const auto hostAsked = host.waitFor(DeviceAgent::hasPairing);
  const auto viewerAsked = viewer.waitFor(DeviceAgent::hasPairing);
  if (!hostAsked || !viewerAsked) return false;
  host.command(LMR_COMMAND_ANSWER_PAIRING, 1,
               hostAsked->member("pairing").member("requestId").asString(256));
  viewer.command(LMR_COMMAND_ANSWER_PAIRING, 1,
                 viewerAsked->member("pairing").member("requestId").asString(256));
  viewer.waitForStatus("Connected");
  viewer.command(LMR_COMMAND_DISCONNECT, 0);
  host.waitFor([](const wire::JsonValue& d) { return !DeviceAgent::busy(d); });
  viewer.waitFor([](const wire::JsonValue& d) { return !DeviceAgent::busy(d); });
  return true;
}

void BM_TwoDeviceSession(benchmark::State& state) {
  const auto width = static_cast<std::uint32_t>(state.range(0));
  const auto height = static_cast<std::uint32_t>(state.range(1));
  if (!testing::runningAsRoot()) {
    state.SkipWithError("the network test bed needs root");
    return;
  }
  ::signal(SIGPIPE, SIG_IGN);
  for (auto _ : state) {
    NetnsTestBed bed;
    XvfbFixture hostDisplay(width, height);
    XvfbFixture viewerDisplay(1920, 1080);
    hostDisplay.fillRect(0, 0, width, height, 0x3060A0);
    const fs::path root = freshDataHomes("lmr-session-bench-");
    {
      DeviceAgent host(agentPath(), bed, NetnsTestBed::Device::A, hostDisplay.display(),
                       root / "a");
      DeviceAgent viewer(agentPath(), bed, NetnsTestBed::Device::B, viewerDisplay.display(),
                         root / "b");
      const std::string connect = connectRequest(host, bed);
      if (!pairOnce(host, viewer, connect)) {
        state.SkipWithError("no pairing question");
        break;
      }

      // A paired device: from the connect request to "Connected".
      viewer.ask(connect);
      const auto requested = std::chrono::steady_clock::now();
      std::chrono::steady_clock::time_point connected;
      for (;;) {
        if (DeviceAgent::statusOf(viewer.snapshot()) == "Connected") {
          connected = std::chrono::steady_clock::now();
          break;
        }
        if (std::chrono::steady_clock::now() - requested > 30s) break;
        std::this_thread::sleep_for(2ms);
      }

      // Motion on the Host's desktop while the Viewer counts what it shows.
      std::atomic<bool> moving = true;
      std::thread mover([&] {
        std::uint32_t x = 0;
        const std::uint32_t side = height / 4;
        while (moving) {
          hostDisplay.fillRect(static_cast<int>(x), static_cast<int>(height / 3), side, side,
                               0x3060A0);
          x = (x + 8) % (width - side);
          hostDisplay.fillRect(static_cast<int>(x), static_cast<int>(height / 3), side, side,
                               0xF0A020);
          std::this_thread::sleep_for(16ms);
        }
      });
      std::this_thread::sleep_for(2s);
      std::istringstream figures(viewer.ask("frames 10000", 30s));
      moving = false;
      mover.join();
      double images = 0, seconds = 1, samples = 0, latency = 0, latencyMax = 0, rtt = 0;
      figures >> images >> seconds >> samples >> latency >> latencyMax >> rtt;
      state.counters["connect_ms"] =
          std::chrono::duration<double, std::milli>(connected - requested).count();
      state.counters["fps"] = images / seconds;
      state.counters["latency_ms"] = latency;
      state.counters["latency_max_ms"] = latencyMax;
      state.counters["ping_rtt_ms"] = rtt;
      viewer.command(LMR_COMMAND_DISCONNECT, 0);
    }
    fs::remove_all(root);
  }
}

// Two paired devices in session on the test bed (Host desktop 1280x720), the Viewer's
// window open on its own Xvfb (1280x800) and focused, ticked for 30 s on another thread;
// a recorder of the input arriving on the Host's display and an X connection to the
// Viewer's display to make input with XTest, as a keyboard or mouse would. When a step
// fails the benchmark is skipped with the reason and ready() is false.
class FocusedViewerWindow {
 public:
  FocusedViewerWindow(benchmark::State& state, const std::string& prefix)
      : hostDisplay_(1280, 720), viewerDisplay_(1280, 800), root_(freshDataHomes(prefix)) {
    host_ = std::make_unique<DeviceAgent>(agentPath(), bed_, NetnsTestBed::Device::A,
                                          hostDisplay_.display(), root_ / "a");
    viewer_ = std::make_unique<DeviceAgent>(agentPath(), bed_, NetnsTestBed::Device::B,
                                            viewerDisplay_.display(), root_ / "b");
    const std::string connect = connectRequest(*host_, bed_);
    if (!pairOnce(*host_, *viewer_, connect)) {
      state.SkipWithError("no pairing question");
      return;
    }
    viewer_->ask(connect);
    viewer_->waitForStatus("Connected");
    ::setenv("DISPLAY", hostDisplay_.display().c_str(), 1);
    recorder_ = std::make_unique<testing::XInputRecorder>();
    ::setenv("DISPLAY", viewerDisplay_.display().c_str(), 1);
    viewer_->ask("window 1500");  // the window opens and shows the desktop

    ticking_ = std::async(std::launch::async, [this] { return viewer_->ask("window 30000", 60s); });
    std::this_thread::sleep_for(500ms);
    const std::string focus = "DISPLAY=" + viewerDisplay_.display() +
                              " xdotool search --name 'Remote desktop' windowfocus --sync";
    display_ = XOpenDisplay(viewerDisplay_.display().c_str());
    if (std::system(focus.c_str()) != 0 || display_ == nullptr) {
      state.SkipWithError("the Viewer's window cannot take the focus");
      if (display_ != nullptr) XCloseDisplay(display_);
      display_ = nullptr;
      return;
    }
    recorder_->discard();
  }

  ~FocusedViewerWindow() {
    if (display_ != nullptr) XCloseDisplay(display_);
    if (ticking_.valid()) ticking_.wait();
    if (viewer_) viewer_->command(LMR_COMMAND_DISCONNECT, 0);
    viewer_.reset();
    host_.reset();
    fs::remove_all(root_);
  }
  FocusedViewerWindow(const FocusedViewerWindow&) = delete;
  FocusedViewerWindow& operator=(const FocusedViewerWindow&) = delete;

  bool ready() const { return display_ != nullptr; }
  Display* display() const { return display_; }
  testing::XInputRecorder& recorder() { return *recorder_; }

 private:
  NetnsTestBed bed_;
  XvfbFixture hostDisplay_;
  XvfbFixture viewerDisplay_;
  fs::path root_;
  std::unique_ptr<DeviceAgent> host_;
  std::unique_ptr<DeviceAgent> viewer_;
  std::unique_ptr<testing::XInputRecorder> recorder_;
  Display* display_ = nullptr;
  std::future<std::string> ticking_;
};

// The p-th percentile (0..100) of values, which it sorts.
double percentile(std::vector<double>& values, int p) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  return values[std::min(values.size() - 1, values.size() * static_cast<std::size_t>(p) / 100)];
}

double steadyMs() {
  return std::chrono::duration<double, std::milli>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

void BM_InputRoundTrip(benchmark::State& state) {
  if (!testing::runningAsRoot()) {
    state.SkipWithError("the network test bed needs root");
    return;
  }
  ::signal(SIGPIPE, SIG_IGN);
  // The window draws with SDL's software renderer, as on a machine without a GPU.
  ::setenv("SDL_VIDEODRIVER", "x11", 1);
  for (auto _ : state) {
    FocusedViewerWindow window(state, "lmr-input-bench-");
    if (!window.ready()) break;
    Display* display = window.display();
    const KeyCode a = XKeysymToKeycode(display, XK_a);
    std::vector<double> ms;
    for (int i = 0; i < 100; ++i) {
      for (const bool down : {true, false}) {
        const double sent = steadyMs();
        XTestFakeKeyEvent(display, a, down ? True : False, CurrentTime);
        XFlush(display);
        for (auto event = window.recorder().next(2s); event; event = window.recorder().next(2s)) {
          if (event->keysym == "a") {
            if (down) ms.push_back(steadyMs() - sent);
            break;
          }
        }
      }
      std::this_thread::sleep_for(20ms);
    }
    state.counters["keys"] = static_cast<double>(ms.size());
    if (!ms.empty()) {
      state.counters["median_ms"] = percentile(ms, 50);
      state.counters["p99_ms"] = percentile(ms, 99);
    }
  }
}

// Pointer motion at 125 events/s on the Viewer's window (XTest, as a mouse would),
// timed where it arrives: an X client on the Host's display. The reference is the
// sending itself: the arrival gaps should follow the sending gaps (8 ms) rather than
// come in batches behind a delayed acknowledgement.
void BM_PointerMotion(benchmark::State& state) {
  if (!testing::runningAsRoot()) {
    state.SkipWithError("the network test bed needs root");
    return;
  }
  ::signal(SIGPIPE, SIG_IGN);
  ::setenv("SDL_VIDEODRIVER", "x11", 1);
  for (auto _ : state) {
    FocusedViewerWindow window(state, "lmr-motion-bench-");
    if (!window.ready()) break;
    // Sweep back and forth across the middle of the screen, where the window is.
    constexpr int kEvents = 1000;
    constexpr auto kSendGap = 8ms;
    std::vector<double> sentMs;
    std::thread sender([&] {
      const auto start = std::chrono::steady_clock::now();
      for (int i = 0; i < kEvents; ++i) {
        std::this_thread::sleep_until(start + i * kSendGap);
        const int x = 340 + (i % 200 < 100 ? i % 100 : 100 - i % 100) * 6;
        XTestFakeMotionEvent(window.display(), -1, x, 400 + (i % 7), CurrentTime);
        XFlush(window.display());
        sentMs.push_back(steadyMs());
      }
    });
    std::vector<double> arrivedMs;
    while (auto event = window.recorder().next(1s)) {
      if (event->type == testing::XInputRecorder::Event::Type::Motion) {
        arrivedMs.push_back(steadyMs());
      }
    }
    sender.join();
    std::vector<double> sendGaps, arrivalGaps;
    for (std::size_t i = 1; i < sentMs.size(); ++i) sendGaps.push_back(sentMs[i] - sentMs[i - 1]);
    for (std::size_t i = 1; i < arrivedMs.size(); ++i) {
      arrivalGaps.push_back(arrivedMs[i] - arrivedMs[i - 1]);
    }
    state.counters["sent"] = static_cast<double>(sentMs.size());
    state.counters["arrived"] = static_cast<double>(arrivedMs.size());
    state.counters["send_gap_p50_ms"] = percentile(sendGaps, 50);
    state.counters["send_gap_p99_ms"] = percentile(sendGaps, 99);
    state.counters["gap_p50_ms"] = percentile(arrivalGaps, 50);
    state.counters["gap_p99_ms"] = percentile(arrivalGaps, 99);
    state.counters["gap_max_ms"] = percentile(arrivalGaps, 100);
  }
}

BENCHMARK(BM_PointerMotion)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

BENCHMARK(BM_InputRoundTrip)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

BENCHMARK(BM_TwoDeviceSession)
    ->Args({1280, 720})
    ->Args({1920, 1080})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
