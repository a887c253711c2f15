// A live session between two devices on the network test bed, measured end to end: the
// Host (device A) streams its Xvfb desktop, where a rectangle moves every frame, to the
// Viewer (device B). There is no reference to compare with: the figures are the
// session's own (Ping round trip over the veth link, time from the connect request of a
// paired device to "Connected", images shown per second, and the display latency from
// the Host's capture time to the shown image by the Viewer's Ping clock, which includes
// the presentation queue's designed 50 ms delay).
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <sstream>
#include <string>
#include <thread>

#include "testing/device_agent_process.h"
#include "testing/netns_fixture.h"
#include "testing/root.h"
#include "testing/xvfb_fixture.h"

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
    const fs::path root =
        fs::temp_directory_path() / ("lmr-session-bench-" + std::to_string(::getpid()));
    fs::remove_all(root);
    fs::create_directories(root / "a");
    fs::create_directories(root / "b");
    {
      DeviceAgent host(agentPath(), bed, NetnsTestBed::Device::A, hostDisplay.display(),
                       root / "a");
      DeviceAgent viewer(agentPath(), bed, NetnsTestBed::Device::B, viewerDisplay.display(),
                         root / "b");
      host.command(1, 1);
      const auto ready = host.waitFor(
          [](const wire::JsonValue& d) { return DeviceAgent::statusOf(d) == "Ready"; });
      const auto port = ready->member("listeningPort").asUnsigned(65535);
      const std::string hostId = ready->member("deviceId").asString(256);
      const std::string connect = "connect fe80::a0 " + std::to_string(port) + " " +
                                  std::to_string(bed.interfaceIndex(NetnsTestBed::Device::B, 0)) +
                                  " " + hostId + " 1";

      // First contact: pair, then end the session.
      viewer.ask(connect);
      const auto hostAsked = host.waitFor(DeviceAgent::hasPairing);
      const auto viewerAsked = viewer.waitFor(DeviceAgent::hasPairing);
      if (!hostAsked || !viewerAsked) {
        state.SkipWithError("no pairing question");
        break;
      }
      host.command(4, 1, hostAsked->member("pairing").member("requestId").asString(256));
      viewer.command(4, 1, viewerAsked->member("pairing").member("requestId").asString(256));
      viewer.waitForStatus("Connected");
      viewer.command(3, 0);
      host.waitFor([](const wire::JsonValue& d) { return !DeviceAgent::busy(d); });
      viewer.waitFor([](const wire::JsonValue& d) { return !DeviceAgent::busy(d); });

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
      viewer.command(3, 0);
    }
    fs::remove_all(root);
  }
}

BENCHMARK(BM_TwoDeviceSession)
    ->Args({1280, 720})
    ->Args({1920, 1080})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
