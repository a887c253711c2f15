#pragma once

// Two devices for real, for the native tests: device A is the Host and device B the
// Viewer, each the device agent of this build in its own namespace of the test bed, with
// its own data directory and Xvfb. The Host's desktop shows four coloured quadrants.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "base/steady_time.h"
#include "net/probe.h"
#include "testing/device_agent_process.h"
#include "testing/netns_fixture.h"
#include "testing/root.h"
#include "testing/xvfb_fixture.h"
#include "wire/json_reader.h"

namespace lumaro::remote::testing {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The contents of every file below folder, in directory order.
inline std::vector<std::string> fileContents(const fs::path& folder) {
  std::vector<std::string> contents;
  for (const auto& entry : fs::recursive_directory_iterator(folder)) {
    if (entry.is_regular_file()) {
      std::ifstream in(entry.path(), std::ios::binary);
      contents.emplace_back(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
  }
  return contents;
}

struct Colour {
  int r, g, b;
};

// Quadrant colours of the Host's desktop, sampled at the quadrant centres.
constexpr std::uint32_t kQuadrants[4] = {0xE02020, 0x20C040, 0x2040E0, 0xF0F0F0};
constexpr int kSamples[4][2] = {{250, 250}, {750, 250}, {250, 750}, {750, 750}};

// The agent of this build.
class Device : public DeviceAgent {
 public:
  Device(const NetnsTestBed& bed, NetnsTestBed::Device which, const std::string& display,
         const fs::path& dataHome, const std::vector<std::string>& environment = {})
      : DeviceAgent(LUMARO_DEVICE_AGENT, bed, which, display, dataHome, environment) {}
};

class TwoDevices : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!testing::runningAsRoot()) GTEST_SKIP() << "the test bed needs root";
    // A device that was killed must not take the test down with it on the next write.
    ::signal(SIGPIPE, SIG_IGN);
    if (!XvfbFixture::available()) GTEST_SKIP() << "Xvfb is not installed";
    bed_ = std::make_unique<NetnsTestBed>();
    prepareBed();
    hostDisplay_ = std::make_unique<XvfbFixture>(1280, 720);
    viewerDisplay_ = std::make_unique<XvfbFixture>(1280, 720);
    hostDisplay_->fillRect(0, 0, 640, 360, kQuadrants[0]);
    hostDisplay_->fillRect(640, 0, 640, 360, kQuadrants[1]);
    hostDisplay_->fillRect(0, 360, 640, 360, kQuadrants[2]);
    hostDisplay_->fillRect(640, 360, 640, 360, kQuadrants[3]);
    root_ = fs::temp_directory_path() /
            ("lmr-two-devices-" + std::to_string(::getpid()) + "-" +
             ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(root_);
    fs::create_directories(root_ / "a");
    fs::create_directories(root_ / "b");
    viewerLink_ = bed_->interfaceIndex(NetnsTestBed::Device::B, 0);
    startHost();
    startViewer();
  }

  void startViewer() {
    viewer_ = std::make_unique<Device>(*bed_, NetnsTestBed::Device::B, viewerDisplay_->display(),
                                       root_ / "b", deviceEnvironment(NetnsTestBed::Device::B));
  }

  // Runs on the fresh bed before any device starts.
  virtual void prepareBed() {}
  // Further environment of a device's agent; none unless a test adds some.
  virtual std::vector<std::string> deviceEnvironment(NetnsTestBed::Device) const { return {}; }

  // Starts the Host with Host mode on and learns its port and identifier.
  void startHost() {
    host_ = std::make_unique<Device>(*bed_, NetnsTestBed::Device::A, hostDisplay_->display(),
                                     root_ / "a", deviceEnvironment(NetnsTestBed::Device::A));
    host_->command(LMR_COMMAND_SET_HOST_MODE, 1);
    const auto ready = host_->waitFor([](const wire::JsonValue& d) {
      return Device::statusOf(d) == "Ready" && d.member("hostEnabled").asBool();
    });
    if (!ready) throw std::runtime_error("Host did not get ready: " + host_->tail());
    hostPort_ = static_cast<int>(ready->member("listeningPort").asUnsigned(65535));
    hostId_ = ready->member("deviceId").asString(256);
  }

  // Pairs the two devices once and ends that session.
  void pairOnce() {
    connectViewer();
    const auto [hostQuestion, viewerQuestion] = waitForBothQuestions();
    host_->command(LMR_COMMAND_ANSWER_PAIRING, 1, hostQuestion.first);
    viewer_->command(LMR_COMMAND_ANSWER_PAIRING, 1, viewerQuestion.first);
    expectStreaming();
    viewer_->command(LMR_COMMAND_DISCONNECT, 0);
    expectBothIdle();
  }

  // Connects the paired devices and waits until both stream.
  void streamPaired() {
    connectViewer();
    expectStreaming();
  }

  void TearDown() override {
    viewer_.reset();
    host_.reset();
    if (!root_.empty()) fs::remove_all(root_);
  }

  // The Viewer probes the Host over link 0 and asks its service to connect.
  void connectViewer(bool requestControl = true) {
    const std::string result =
        viewer_->ask("connect " + NetnsTestBed::linkLocalAddress(NetnsTestBed::Device::A, 0) + " " +
                     std::to_string(hostPort_) + " " + std::to_string(viewerLink_) + " " + hostId_ +
                     " " + (requestControl ? "1" : "0"));
    ASSERT_EQ(result.rfind("1", 0), 0u) << result;
  }

  // Both sides show the question; returns each side's (requestId, code).
  std::pair<std::pair<std::string, std::string>, std::pair<std::string, std::string>>
  waitForBothQuestions() {
    const auto hostDoc = host_->waitFor(Device::hasPairing);
    const auto viewerDoc = viewer_->waitFor(Device::hasPairing);
    if (!hostDoc || !viewerDoc) {
      ADD_FAILURE() << "no pairing question: host " << host_->lastStatus() << ", viewer "
                    << viewer_->lastStatus() << "\n"
                    << host_->tail() << "\n"
                    << viewer_->tail();
      return {};
    }
    const auto question = [](const wire::JsonValue& d) {
      const wire::JsonValue& p = d.member("pairing");
      return std::make_pair(p.member("requestId").asString(256), p.member("code").asString(16));
    };
    EXPECT_EQ(Device::statusOf(*hostDoc), "Compare pairing code on both devices");
    EXPECT_EQ(Device::statusOf(*viewerDoc), "Compare pairing code on both devices");
    return {question(*hostDoc), question(*viewerDoc)};
  }

  void expectStreaming() {
    EXPECT_TRUE(viewer_->waitForStatus("Connected")) << viewer_->lastStatus() << viewer_->tail();
    EXPECT_TRUE(host_->waitForStatus("Sharing desktop")) << host_->lastStatus() << host_->tail();
    const auto hostDoc = host_->snapshot();
    EXPECT_TRUE(hostDoc.member("streaming").asBool());
    EXPECT_TRUE(hostDoc.member("beingRemotelyControlled").asBool());
  }

  // Waits until a decoded image shows the four quadrant colours. A Viewer keeps the
  // Host's Ping clock, and so knows the image's age, only when the Host's record says
  // "os" = "1"; a discovered Host of this build advertises "4".
  void expectDesktopImage(bool knowsLatency = true) {
    std::string reply;
    std::string request = "image";
    for (const auto& sample : kSamples) {
      request += " " + std::to_string(sample[0]) + " " + std::to_string(sample[1]);
    }
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    while (std::chrono::steady_clock::now() < deadline) {
      reply = viewer_->ask(request);
      if (reply != "none" && matchesQuadrants(reply)) {
        // The Host's Pings carry the clock its pictures were captured on, so the Viewer
        // knows the shown image's age on the Host's clock. Both devices run on this
        // machine's one steady clock, so the test knows the true age too: the Viewer's
        // figure leaves out the time its last Ping spent in transit (it can only be
        // smaller than the true age, taken after the reply came) and is otherwise the
        // true age, not the Host's uptime or a figure in other units.
        const double nowMs = static_cast<double>(base::steadyNowNs()) / 1e6;
        std::istringstream in(reply);
        std::uint32_t width = 0, height = 0;
        std::uint64_t pts = 0;
        int hasLatency = 0;
        double latencyMs = 0;
        in >> width >> height >> pts >> hasLatency >> latencyMs;
        EXPECT_EQ(hasLatency, knowsLatency ? 1 : 0);
        if (knowsLatency) {
          const double trueAgeMs = nowMs - static_cast<double>(pts) / 1e6;
          // The Host's clock travels in whole milliseconds.
          EXPECT_LE(latencyMs, trueAgeMs + 1.0);
          EXPECT_GT(latencyMs, trueAgeMs - 5000.0);
        }
        return;
      }
      std::this_thread::sleep_for(100ms);
    }
    ADD_FAILURE() << "no image of the Host's desktop: " << reply << "\n" << viewer_->tail();
  }

  static bool matchesQuadrants(const std::string& reply) {
    std::istringstream in(reply);
    std::uint32_t width = 0, height = 0;
    std::uint64_t pts = 0;
    int hasLatency = 0;
    double latency = 0, rtt = 0;
    in >> width >> height >> pts >> hasLatency >> latency >> rtt;
    if (width != 1280 || height != 720) return false;
    for (const std::uint32_t expected : kQuadrants) {
      Colour colour{};
      char comma = 0;
      if (!(in >> colour.r >> comma >> colour.g >> comma >> colour.b)) return false;
      const Colour want{int(expected >> 16), int((expected >> 8) & 0xFF), int(expected & 0xFF)};
      if (std::abs(colour.r - want.r) > 24 || std::abs(colour.g - want.g) > 24 ||
          std::abs(colour.b - want.b) > 24) {
        return false;
      }
    }
    return true;
  }

  void expectBothIdle() {
    EXPECT_TRUE(host_->waitFor([](const wire::JsonValue& d) { return !Device::busy(d); }))
        << host_->lastStatus();
    EXPECT_TRUE(viewer_->waitFor([](const wire::JsonValue& d) { return !Device::busy(d); }))
        << viewer_->lastStatus();
  }

  std::unique_ptr<NetnsTestBed> bed_;
  std::unique_ptr<XvfbFixture> hostDisplay_;
  std::unique_ptr<XvfbFixture> viewerDisplay_;
  fs::path root_;
  std::unique_ptr<Device> host_;
  std::unique_ptr<Device> viewer_;
  int hostPort_ = 0;
  std::string hostId_;
  std::uint32_t viewerLink_ = 0;
};

}  // namespace lumaro::remote::testing
