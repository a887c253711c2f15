// Proofs of a live session between two devices on the network test bed (device A the
// Host, device B the Viewer, each with its own Xvfb and PulseAudio server, the Host's
// desktop moving every frame and a tone playing into its sink). Not a Google Benchmark:
// each mode prints its figures and exits 1 when a goal is missed, 2 on a usage or set-up
// error, 0 otherwise.
//
//   session_proof netem [--phase-seconds N] [--size WxH] [--no-goals]
//     Impairs link 0 (both ends) in turn with 1% loss; 50 ms +- 20 ms delay; 5%
//     reordering; a 10 Mbit/s cap; all four at once; then a clean link again, each for N
//     seconds (default 20), with `tc netem` (see link_impairment.h for the fallback where
//     the kernel has no netem). Goals: the session stays "Connected" / "Sharing desktop"
//     throughout (so the control loop never timed out), the video's lag behind the Host's
//     capture schedule (the shown image's latency by the Viewer's Ping clock) is back
//     under 200 ms within 2 s of every rise above it, and after every phase a tone played
//     on the Host is heard at the Viewer with the audio status "Remote audio enabled".
//     --no-goals keeps the correctness goals (session, audio) and reports the lag only:
//     the short form for CI, which must not depend on the machine's speed.
//
//   session_proof cycles [--count N] [--size WxH]
//     N (default 200) connect/disconnect cycles of the paired Viewer. Goals: "Connected"
//     every time, both services back to "Ready" / idle after each disconnect, and the
//     agents' descriptors and threads back to what they were after the first cycle.
//
//   session_proof soak [--minutes N] [--size WxH] [--screen-saver-off]
//     One session of N minutes (default 30, 1920x1080) with audio; each minute the
//     agents' resident memory, descriptors and threads. Goal: each grows by less than 2%
//     from minute 5 to the end, and the session never ends.
//
// Needs root (namespaces). The agent is this build's, or $LUMARO_DEVICE_AGENT.
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "bench/link_impairment.h"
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

std::string agentPath() {
  const char* chosen = std::getenv("LUMARO_DEVICE_AGENT");
  return chosen != nullptr && *chosen != '\0' ? chosen : LUMARO_DEVICE_AGENT;
}

double secondsSince(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// What /proc says of one process.
struct ProcessFigures {
  long rssKb = 0;
  int descriptors = 0;
  int threads = 0;
};

ProcessFigures figuresOf(pid_t pid) {
  ProcessFigures figures;
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string key;
  while (status >> key) {
    if (key == "VmRSS:") status >> figures.rssKb;
    if (key == "Threads:") status >> figures.threads;
    std::string rest;
    std::getline(status, rest);
  }
  std::error_code error;
  for (auto it = fs::directory_iterator("/proc/" + std::to_string(pid) + "/fd", error);
       !error && it != fs::directory_iterator(); it.increment(error)) {
    ++figures.descriptors;
  }
  return figures;
}

// The two devices, paired, with audio, and the Host's desktop in motion.
class TwoDeviceSession {
 public:
  TwoDeviceSession(std::uint32_t width, std::uint32_t height)
      : width_(width),
        height_(height),
        hostDisplay_(width, height),
        viewerDisplay_(std::max(width, 1280u), std::max(height, 720u)),
        root_(fs::temp_directory_path() / ("lmr-session-proof-" + std::to_string(::getpid()))) {
    fs::remove_all(root_);
    fs::create_directories(root_ / "a");
    fs::create_directories(root_ / "b");
    hostDisplay_.fillRect(0, 0, width, height, 0x3060A0);
    host_ = std::make_unique<DeviceAgent>(
        agentPath(), bed_, NetnsTestBed::Device::A, hostDisplay_.display(), root_ / "a",
        std::vector<std::string>{"PULSE_SERVER=" + hostAudio_.server()});
    viewer_ = std::make_unique<DeviceAgent>(
        agentPath(), bed_, NetnsTestBed::Device::B, viewerDisplay_.display(), root_ / "b",
        std::vector<std::string>{"PULSE_SERVER=" + viewerAudio_.server()});
    host_->command(LMR_COMMAND_SET_HOST_MODE, 1);
    viewer_->command(LMR_COMMAND_SET_REMOTE_AUDIO, 1);
    const auto ready = host_->waitFor(
        [](const wire::JsonValue& d) { return DeviceAgent::statusOf(d) == "Ready"; });
    if (!ready) throw std::runtime_error("the Host is not Ready: " + host_->lastStatus());
    connect_ = "connect fe80::a0 " +
               std::to_string(ready->member("listeningPort").asUnsigned(65535)) + " " +
               std::to_string(bed_.interfaceIndex(NetnsTestBed::Device::B, 0)) + " " +
               ready->member("deviceId").asString(256) + " 1";
    // First contact: both sides accept the code; the session that follows is the first one.
    viewer_->ask(connect_);
    const auto hostAsked = host_->waitFor(DeviceAgent::hasPairing);
    const auto viewerAsked = viewer_->waitFor(DeviceAgent::hasPairing);
    if (!hostAsked || !viewerAsked) throw std::runtime_error("no pairing question");
    host_->command(LMR_COMMAND_ANSWER_PAIRING, 1,
                   hostAsked->member("pairing").member("requestId").asString(256));
    viewer_->command(LMR_COMMAND_ANSWER_PAIRING, 1,
                     viewerAsked->member("pairing").member("requestId").asString(256));
    if (!viewer_->waitForStatus("Connected")) {
      throw std::runtime_error("the first session did not start: " + viewer_->lastStatus());
    }
    mover_ = std::jthread([this](std::stop_token stop) { move(stop); });
  }
  ~TwoDeviceSession() {
    mover_ = {};
    try {
      viewer_->command(LMR_COMMAND_DISCONNECT, 0);
    } catch (...) {
    }
    viewer_.reset();
    host_.reset();
    std::error_code ignored;
    fs::remove_all(root_, ignored);
  }

  DeviceAgent& host() { return *host_; }
  DeviceAgent& viewer() { return *viewer_; }
  const NetnsTestBed& bed() const { return bed_; }
  PulseFixture& hostAudio() { return hostAudio_; }
  PulseFixture& viewerAudio() { return viewerAudio_; }
  const std::string& connectRequest() const { return connect_; }
  const std::string& hostDisplayName() const { return hostDisplay_.display(); }

  // Both sides in session: the Viewer "Connected", the Host "Sharing desktop".
  bool inSession(std::string& why) {
    const std::string viewerStatus = DeviceAgent::statusOf(viewer_->snapshot());
    const std::string hostStatus = DeviceAgent::statusOf(host_->snapshot());
    why = "Viewer \"" + viewerStatus + "\", Host \"" + hostStatus + "\"";
    return viewerStatus == "Connected" && hostStatus == "Sharing desktop";
  }

  // A 1 s tone played into the Host's sink is heard at the Viewer's sink (most of the
  // recording's energy at its frequency), and the Viewer's audio status says it is on.
  bool audioHeard(std::string& why) {
    // Audio comes up beside the session (its own connection): waited for, generously.
    std::string status;
    const auto on = viewer_->waitFor(
        [&](const wire::JsonValue& d) {
          status = d.member("audioStatus").asString(4096);
          return status == "Remote audio enabled" && d.member("audioActive").asBool();
        },
        30s);
    if (!on) {
      why = "audio status \"" + status + "\"";
      return false;
    }
    constexpr double kHz = 660;
    auto recording = viewerAudio_.record();
    hostAudio_.play(testing::stereoTone(kHz, 0.5, 1000ms));
    std::this_thread::sleep_for(600ms);  // the Viewer's queues and the link's delay
    const std::vector<std::int16_t> heard = recording->stop();
    const double share = testing::toneShare(testing::audiblePart(heard), kHz);
    why = "tone share " + std::to_string(share);
    return share > 0.5;
  }

 private:
  void move(std::stop_token stop) {
    std::uint32_t x = 0;
    const std::uint32_t side = height_ / 4;
    while (!stop.stop_requested()) {
      hostDisplay_.fillRect(static_cast<int>(x), static_cast<int>(height_ / 3), side, side,
                            0x3060A0);
      x = (x + 8) % (width_ - side);
      hostDisplay_.fillRect(static_cast<int>(x), static_cast<int>(height_ / 3), side, side,
                            0xF0A020);
      std::this_thread::sleep_for(16ms);
    }
  }

  std::uint32_t width_;
  std::uint32_t height_;
  NetnsTestBed bed_;
  XvfbFixture hostDisplay_;
  XvfbFixture viewerDisplay_;
  PulseFixture hostAudio_;
  PulseFixture viewerAudio_;
  fs::path root_;
  std::unique_ptr<DeviceAgent> host_;
  std::unique_ptr<DeviceAgent> viewer_;
  std::string connect_;
  std::jthread mover_;
};

struct Options {
  std::string mode;
  std::uint32_t width = 1280;
  std::uint32_t height = 720;
  int phaseSeconds = 20;
  int count = 200;
  int minutes = 30;
  bool goals = true;
  bool screenSaverOff = false;
};

// The lag of the shown image behind the Host's capture schedule, in ms; empty while the
// Viewer has no image yet. The image's presentation time is the Host's steady clock at
// capture, and both agents run on this machine's one monotonic clock, so the lag is
// measured directly: now less that time (the question to the agent adds a millisecond
// or so). Where that clock is not shared, the Viewer's own figure by its Ping clock
// (which leaves out the Ping's one-way delay) stands in.
std::optional<double> lagMs(DeviceAgent& viewer) {
  std::istringstream reply(viewer.ask("image"));
  const auto now = Clock::now();
  std::string width;
  double height = 0, hasLatency = 0, latency = 0;
  std::uint64_t pts = 0;
  if (!(reply >> width) || width == "none") return std::nullopt;
  if (!(reply >> height >> pts >> hasLatency >> latency)) return std::nullopt;
  const double direct =
      (static_cast<double>(
           std::chrono::duration_cast<std::chrono::nanoseconds>(now.time_since_epoch()).count()) -
       static_cast<double>(pts)) /
      1e6;
  if (direct >= 0 && direct < 60000) return direct;
  if (hasLatency == 0) return std::nullopt;
  return latency;
}

int runNetem(const Options& options) {
  TwoDeviceSession session(options.width, options.height);
  bench::LinkImpairment link(session.bed());
  std::cout << "impairment: " << link.method() << "\n";
  std::string why;
  bool failed = false;
  if (!session.audioHeard(why)) {
    std::cout << "FAIL audio before any impairment: " << why << "\n";
    failed = true;
  }
  struct Phase {
    const char* name;
    bench::Impairment impairment;
  };
  const std::vector<Phase> phases = {
      {"clean", {}},
      {"loss 1%", {.lossPercent = 1}},
      {"delay 50ms +-20ms", {.delayMs = 50, .jitterMs = 20}},
      {"reorder 5%", {.delayMs = 50, .reorderPercent = 5}},
      {"rate 10mbit", {.rateMbit = 10}},
      {"all four",
       {.lossPercent = 1, .delayMs = 50, .jitterMs = 20, .reorderPercent = 5, .rateMbit = 10}},
      {"clean again", {}},
  };
  double worstEpisode = 0;
  int episodes = 0;
  for (const Phase& phase : phases) {
    link.apply(phase.impairment);
    const auto start = Clock::now();
    std::vector<double> lags;
    bool above = false;  // the lag is above 200 ms, since aboveSince
    Clock::time_point aboveSince{};
    double phaseWorstEpisode = 0;
    double maxRtt = 0;
    while (secondsSince(start) < options.phaseSeconds) {
      if (!session.inSession(why)) {
        std::cout << "FAIL session ended during \"" << phase.name << "\": " << why << "\n"
                  << session.viewer().tail() << "\n";
        return 1;
      }
      const auto snapshot = session.viewer().snapshot();
      maxRtt = std::max(maxRtt, snapshot.member("controlRttMs").asDouble());
      if (const auto lag = lagMs(session.viewer())) {
        lags.push_back(*lag);
        if (*lag >= 200) {
          if (!above) aboveSince = Clock::now();
          above = true;
        } else if (above) {
          phaseWorstEpisode = std::max(phaseWorstEpisode, secondsSince(aboveSince));
          ++episodes;
          above = false;
        }
      }
      std::this_thread::sleep_for(50ms);
    }
    if (above && options.goals) {
      // Still behind at the phase's end: the episode continues into the next phase's
      // clean start, measured below as its catch-up.
      const auto since = aboveSince;
      while (secondsSince(since) < 10) {
        const auto lag = lagMs(session.viewer());
        if (lag && *lag < 200) break;
        std::this_thread::sleep_for(50ms);
      }
      phaseWorstEpisode = std::max(phaseWorstEpisode, secondsSince(since));
      ++episodes;
    }
    worstEpisode = std::max(worstEpisode, phaseWorstEpisode);
    std::sort(lags.begin(), lags.end());
    auto at = [&](double p) {
      return lags.empty() ? 0.0 : lags[std::min(lags.size() - 1, std::size_t(p * lags.size()))];
    };
    const bool audio = session.audioHeard(why);
    std::printf(
        "phase %-18s lag p50 %6.0f ms  p95 %6.0f ms  max %6.0f ms  longest lag >200 ms %5.2f s  "
        "max control rtt %5.0f ms  audio %s (%s)\n",
        phase.name, at(0.5), at(0.95), lags.empty() ? 0.0 : lags.back(), phaseWorstEpisode, maxRtt,
        audio ? "ok" : "FAIL", why.c_str());
    if (!audio) failed = true;
    if (lags.empty()) {
      std::cout << "FAIL no image shown during \"" << phase.name << "\"\n";
      failed = true;
    }
    if (options.goals && phaseWorstEpisode > 2.0) {
      std::cout << "FAIL the video did not catch up within 2 s during \"" << phase.name << "\"\n";
      failed = true;
    }
  }
  link.clear();
  if (!session.inSession(why)) {
    std::cout << "FAIL session ended: " << why << "\n";
    return 1;
  }
  std::printf(
      "netem: session kept running through %zu phases; %d lag episodes above 200 ms, "
      "longest %.2f s (goal 2 s%s)\n",
      phases.size(), episodes, worstEpisode, options.goals ? "" : ", not checked");
  std::cout << (failed ? "netem: FAILED\n" : "netem: all goals met\n");
  return failed ? 1 : 0;
}

int runCycles(const Options& options) {
  TwoDeviceSession session(options.width, options.height);
  DeviceAgent& host = session.host();
  DeviceAgent& viewer = session.viewer();
  auto idle = [](const wire::JsonValue& d) { return !DeviceAgent::busy(d); };
  // Ready again: the Host is idle, still hosting and on its port, so the next connect
  // can come. Its status text is, by design, the text that ended the last session (the
  // Viewer's hang-up reads "TLS peer closed the connection") until something new happens,
  // not the word "Ready"; the text is reported, and the next cycle's connect is the proof.
  const std::uint64_t port = host.snapshot().member("listeningPort").asUnsigned(65535);
  std::string lastHostText;
  auto hostReady = [&](const wire::JsonValue& d) {
    lastHostText = DeviceAgent::statusOf(d);
    return !DeviceAgent::busy(d) && !d.member("streaming").asBool() &&
           d.member("hostEnabled").asBool() && d.member("listeningPort").asUnsigned(65535) == port;
  };
  std::optional<ProcessFigures> hostBase, viewerBase;
  int leftAfterCycle = 0;
  const auto start = Clock::now();
  for (int cycle = 1; cycle <= options.count; ++cycle) {
    if (cycle > 1) {
      viewer.ask(session.connectRequest());
      if (!viewer.waitForStatus("Connected")) {
        std::cout << "FAIL cycle " << cycle << ": not Connected (\"" << viewer.lastStatus()
                  << "\")\n"
                  << viewer.tail() << "\n";
        return 1;
      }
    }
    viewer.command(LMR_COMMAND_DISCONNECT, 0);
    if (!host.waitFor(hostReady) || !viewer.waitFor(idle)) {
      std::cout << "FAIL cycle " << cycle << ": the Host is \"" << host.lastStatus()
                << "\", not back to Ready\n"
                << host.tail() << "\n";
      return 1;
    }
    // Descriptors and threads back to where they were after the first cycle; closing
    // takes a moment, so wait for it (generously) before calling anything left behind.
    const ProcessFigures hostNow = figuresOf(host.pid());
    const ProcessFigures viewerNow = figuresOf(viewer.pid());
    if (!hostBase) {
      hostBase = hostNow;
      viewerBase = viewerNow;
      continue;
    }
    auto settled = [&] {
      const ProcessFigures h = figuresOf(host.pid());
      const ProcessFigures v = figuresOf(viewer.pid());
      return h.descriptors <= hostBase->descriptors && h.threads <= hostBase->threads &&
             v.descriptors <= viewerBase->descriptors && v.threads <= viewerBase->threads;
    };
    const auto deadline = Clock::now() + 20s;
    bool ok = settled();
    if (!ok) ++leftAfterCycle;
    while (!ok && Clock::now() < deadline) {
      std::this_thread::sleep_for(50ms);
      ok = settled();
    }
    if (!ok) {
      const ProcessFigures h = figuresOf(host.pid());
      const ProcessFigures v = figuresOf(viewer.pid());
      std::printf(
          "FAIL cycle %d left something behind: Host fds %d (first %d) threads %d (%d), "
          "Viewer fds %d (%d) threads %d (%d)\n",
          cycle, h.descriptors, hostBase->descriptors, h.threads, hostBase->threads, v.descriptors,
          viewerBase->descriptors, v.threads, viewerBase->threads);
      return 1;
    }
    if (cycle % 25 == 0) {
      std::printf("cycle %d after %.0f s: Host fds %d threads %d, Viewer fds %d threads %d\n",
                  cycle, secondsSince(start), hostNow.descriptors, hostNow.threads,
                  viewerNow.descriptors, viewerNow.threads);
      std::fflush(stdout);
    }
  }
  const ProcessFigures h = figuresOf(host.pid());
  const ProcessFigures v = figuresOf(viewer.pid());
  std::printf(
      "cycles: %d connect/disconnect cycles in %.0f s, back to ready every time; "
      "Host fds %d threads %d, Viewer fds %d threads %d (after the first cycle: %d %d, "
      "%d %d); %d cycles needed a moment to close everything; the Host's text after each: \"%s\"\n",
      options.count, secondsSince(start), h.descriptors, h.threads, v.descriptors, v.threads,
      hostBase ? hostBase->descriptors : 0, hostBase ? hostBase->threads : 0,
      viewerBase ? viewerBase->descriptors : 0, viewerBase ? viewerBase->threads : 0,
      leftAfterCycle, lastHostText.c_str());
  std::cout << "cycles: all goals met\n";
  return 0;
}

int runSoak(const Options& options) {
  TwoDeviceSession session(options.width, options.height);
  if (options.screenSaverOff) {
    // Nothing but drawing happens on the Host's Xvfb, so its screen saver comes on after
    // the server's idle time (10 minutes) and the Host ends the session as a secure
    // desktop; this option keeps it off, for measuring the session beyond that.
    const std::string command = "xset -display " + session.hostDisplayName() + " s off";
    if (std::system(command.c_str()) != 0) throw std::runtime_error("xset failed");
  }
  // Audio on all the time: a tone looping into the Host's sink.
  std::jthread player([&](std::stop_token stop) {
    const auto tone = testing::stereoTone(440, 0.3, 2000ms);
    while (!stop.stop_requested()) {
      try {
        session.hostAudio().play(tone);
      } catch (...) {
        std::this_thread::sleep_for(1s);
      }
    }
  });
  struct Sample {
    ProcessFigures host, viewer;
  };
  std::vector<Sample> samples;
  const auto start = Clock::now();
  std::string why;
  std::printf("minute  Host rss kB  fds thr   Viewer rss kB  fds thr   images/s\n");
  for (int minute = 0; minute <= options.minutes; ++minute) {
    while (secondsSince(start) < minute * 60.0) {
      if (!session.inSession(why)) {
        std::cout << "FAIL the session ended after " << secondsSince(start) << " s: " << why << "\n"
                  << session.viewer().tail() << "\n";
        return 1;
      }
      std::this_thread::sleep_for(1s);
    }
    std::istringstream frames(session.viewer().ask("frames 1000", 30s));
    double images = 0, seconds = 1;
    frames >> images >> seconds;
    samples.push_back({figuresOf(session.host().pid()), figuresOf(session.viewer().pid())});
    const Sample& s = samples.back();
    std::printf("%6d  %11ld %4d %3d   %13ld %4d %3d   %8.1f\n", minute, s.host.rssKb,
                s.host.descriptors, s.host.threads, s.viewer.rssKb, s.viewer.descriptors,
                s.viewer.threads, images / seconds);
    std::fflush(stdout);
  }
  std::string audio;
  const bool heard = session.audioHeard(audio);
  player = {};
  const std::size_t from = std::min<std::size_t>(5, samples.size() - 1);
  const Sample& a = samples[from];
  const Sample& b = samples.back();
  bool failed = !heard;
  auto growth = [&](const char* what, double first, double last) {
    const double percent = first > 0 ? (last - first) * 100 / first : 0;
    std::printf("%-22s minute %zu: %8.0f  end: %8.0f  growth %+.2f%%%s\n", what, from, first, last,
                percent, percent >= 2 ? "  FAIL (goal < 2%)" : "");
    if (percent >= 2) failed = true;
  };
  growth("Host resident kB", double(a.host.rssKb), double(b.host.rssKb));
  growth("Host descriptors", a.host.descriptors, b.host.descriptors);
  growth("Host threads", a.host.threads, b.host.threads);
  growth("Viewer resident kB", double(a.viewer.rssKb), double(b.viewer.rssKb));
  growth("Viewer descriptors", a.viewer.descriptors, b.viewer.descriptors);
  growth("Viewer threads", a.viewer.threads, b.viewer.threads);
  std::cout << "audio at the end: " << (heard ? "heard" : "FAIL") << " (" << audio << ")\n";
  std::cout << (failed ? "soak: FAILED\n" : "soak: all goals met\n");
  return failed ? 1 : 0;
}

int usage() {
  std::cerr << "usage: session_proof netem [--phase-seconds N] [--size WxH] [--no-goals]\n"
               "       session_proof cycles [--count N] [--size WxH]\n"
               "       session_proof soak [--minutes N] [--size WxH] [--screen-saver-off]\n";
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return usage();
  Options options;
  options.mode = argv[1];
  if (options.mode == "soak") {
    options.width = 1920;
    options.height = 1080;
  }
  for (int i = 2; i < argc; ++i) {
    const std::string flag = argv[i];
    const char* value = i + 1 < argc ? argv[i + 1] : nullptr;
    if (flag == "--no-goals") {
      options.goals = false;
      continue;
    }
    if (flag == "--screen-saver-off") {
      options.screenSaverOff = true;
      continue;
    }
    if (value == nullptr) return usage();
    ++i;
    if (flag == "--phase-seconds") {
      options.phaseSeconds = std::atoi(value);
    } else if (flag == "--count") {
      options.count = std::atoi(value);
    } else if (flag == "--minutes") {
      options.minutes = std::atoi(value);
    } else if (flag == "--size") {
      if (std::sscanf(value, "%ux%u", &options.width, &options.height) != 2) return usage();
    } else {
      return usage();
    }
  }
  if (!testing::runningAsRoot()) {
    std::cerr << "session_proof: the network test bed needs root\n";
    return 2;
  }
  ::signal(SIGPIPE, SIG_IGN);
  // The PulseAudio servers and the agents must never reach a session bus of this
  // machine (libdbus would even launch one for the Xvfb display).
  ::setenv("DBUS_SESSION_BUS_ADDRESS", "disabled:", 1);
  try {
    if (options.mode == "netem") return runNetem(options);
    if (options.mode == "cycles") return runCycles(options);
    if (options.mode == "soak") return runSoak(options);
  } catch (const std::exception& error) {
    std::cout << "FAIL " << error.what() << "\n";
    return 1;
  }
  return usage();
}
