// Two devices for real: each a process of its own in its own network namespace of the test
// bed, with its own data directory (identity, pins, settings) and its own Xvfb as the
// desktop. Device a is the Host, device b the Viewer; the test drives them through the C
// interface and hands the Viewer the probed Host the way discovery would.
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

#include "net/probe.h"
#include "testing/device_agent_process.h"
#include "testing/netns_fixture.h"
#include "testing/root.h"
#include "testing/xvfb_fixture.h"
#include "wire/json_reader.h"

namespace lumaro::remote {
namespace {

namespace fs = std::filesystem;
using testing::DeviceAgent;
using testing::NetnsTestBed;
using testing::XvfbFixture;
using namespace std::chrono_literals;

// The contents of every file below folder, in directory order.
std::vector<std::string> fileContents(const fs::path& folder) {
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
         const fs::path& dataHome)
      : DeviceAgent(LUMARO_DEVICE_AGENT, bed, which, display, dataHome) {}
};

class TwoDevices : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!testing::runningAsRoot()) GTEST_SKIP() << "the test bed needs root";
    // A device that was killed must not take the test down with it on the next write.
    ::signal(SIGPIPE, SIG_IGN);
    if (!XvfbFixture::available()) GTEST_SKIP() << "Xvfb is not installed";
    bed_ = std::make_unique<NetnsTestBed>();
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
                                       root_ / "b");
  }

  // Starts the Host with Host mode on and learns its port and identifier.
  void startHost() {
    host_ = std::make_unique<Device>(*bed_, NetnsTestBed::Device::A, hostDisplay_->display(),
                                     root_ / "a");
    host_->command(1, 1);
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
    host_->command(4, 1, hostQuestion.first);
    viewer_->command(4, 1, viewerQuestion.first);
    expectStreaming();
    viewer_->command(3, 0);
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

  // Waits until a decoded image shows the four quadrant colours.
  void expectDesktopImage() {
    std::string reply;
    std::string request = "image";
    for (const auto& sample : kSamples) {
      request += " " + std::to_string(sample[0]) + " " + std::to_string(sample[1]);
    }
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    while (std::chrono::steady_clock::now() < deadline) {
      reply = viewer_->ask(request);
      if (reply != "none" && matchesQuadrants(reply)) {
        // The Host's Pings carry the clock its pictures were captured on, so the shown
        // image's age is known and is a fraction of a second, not the Host's uptime.
        std::istringstream in(reply);
        std::uint32_t width = 0, height = 0;
        std::uint64_t pts = 0;
        int hasLatency = 0;
        double latencyMs = 0;
        in >> width >> height >> pts >> hasLatency >> latencyMs;
        EXPECT_EQ(hasLatency, 1);
        EXPECT_GT(latencyMs, 0.0);
        EXPECT_LT(latencyMs, 10000.0);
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

TEST_F(TwoDevices, FirstContactPairsBothSidesThenSecondContactSkipsTheQuestion) {
  connectViewer();
  const auto [hostQuestion, viewerQuestion] = waitForBothQuestions();
  ASSERT_FALSE(hostQuestion.second.empty());
  EXPECT_EQ(hostQuestion.second.size(), 6u);
  EXPECT_EQ(hostQuestion.second, viewerQuestion.second);
  EXPECT_EQ(host_->storedPins(), 0);

  // An answer to another question changes nothing; the right one is taken.
  host_->command(4, 1, "not-the-request");
  host_->command(4, 1, hostQuestion.first);
  viewer_->command(4, 1, viewerQuestion.first);
  expectStreaming();
  EXPECT_EQ(host_->storedPins(), 1);
  EXPECT_EQ(viewer_->storedPins(), 1);
  expectDesktopImage();
  std::cout << "Host snapshot:   " << host_->ask("snapshot") << "\n";
  std::cout << "Viewer snapshot: " << viewer_->ask("snapshot") << "\n";

  viewer_->command(3, 0);
  EXPECT_TRUE(viewer_->waitForStatus("Disconnected"));
  expectBothIdle();

  // Same two devices again: straight to streaming, no question on either side.
  connectViewer();
  bool asked = false;
  const auto deadline = std::chrono::steady_clock::now() + 30s;
  while (std::chrono::steady_clock::now() < deadline) {
    const auto hostDoc = host_->snapshot();
    const auto viewerDoc = viewer_->snapshot();
    asked = asked || Device::hasPairing(hostDoc) || Device::hasPairing(viewerDoc);
    if (Device::statusOf(viewerDoc) == "Connected" &&
        Device::statusOf(hostDoc) == "Sharing desktop") {
      break;
    }
    std::this_thread::sleep_for(20ms);
  }
  EXPECT_FALSE(asked);
  expectStreaming();
  expectDesktopImage();
  EXPECT_EQ(host_->storedPins(), 1);
  EXPECT_EQ(viewer_->storedPins(), 1);
}

TEST_F(TwoDevices, OneSideDecliningEndsBothSessionsAndStoresNothing) {
  connectViewer();
  const auto [hostQuestion, viewerQuestion] = waitForBothQuestions();
  ASSERT_FALSE(hostQuestion.first.empty());
  host_->command(4, 1, hostQuestion.first);
  viewer_->command(4, 0, viewerQuestion.first);
  EXPECT_TRUE(viewer_->waitForStatus("Pairing declined or timed out")) << viewer_->lastStatus();
  EXPECT_TRUE(host_->waitForStatus("Pairing declined or timed out")) << host_->lastStatus();
  expectBothIdle();
  EXPECT_EQ(host_->storedPins(), 0);
  EXPECT_EQ(viewer_->storedPins(), 0);
}

TEST_F(TwoDevices, HostModeOffEndsOnlyAHostSessionAndStopHostingTurnsItOff) {
  pairOnce();
  streamPaired();
  // The Viewer's own Host mode has nothing to do with its Viewer session.
  viewer_->command(1, 0);
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(Device::statusOf(viewer_->snapshot()), "Connected");
  EXPECT_TRUE(Device::busy(viewer_->snapshot()));

  host_->command(1, 0);
  expectBothIdle();
  EXPECT_FALSE(host_->snapshot().member("hostEnabled").asBool());

  // Command 8 on a streaming Host ends the session and leaves Host mode off.
  host_->command(1, 1);
  ASSERT_TRUE(host_->waitFor([](const wire::JsonValue& d) { return !Device::busy(d); }));
  streamPaired();
  host_->command(8, 0);
  expectBothIdle();
  EXPECT_FALSE(host_->snapshot().member("hostEnabled").asBool());
}

TEST_F(TwoDevices, DisconnectFromEitherSideEndsBothAndTheHostAcceptsTheNextSession) {
  pairOnce();
  streamPaired();
  host_->command(3, 0);
  EXPECT_TRUE(host_->waitForStatus("Disconnected")) << host_->lastStatus();
  expectBothIdle();
  streamPaired();
  expectDesktopImage();
}

TEST_F(TwoDevices, AVanishedViewerEndsTheHostSessionAndTheHostAcceptsTheNextOne) {
  pairOnce();
  streamPaired();
  viewer_->kill();
  EXPECT_TRUE(host_->waitFor([](const wire::JsonValue& d) { return !Device::busy(d); }, 20s))
      << host_->lastStatus();
  const std::string ended = Device::statusOf(host_->snapshot());
  std::cout << "Host after the Viewer vanished: " << ended << "\n";
  EXPECT_NE(ended, "Sharing desktop");

  startViewer();
  streamPaired();
  expectDesktopImage();
}

TEST_F(TwoDevices, ALinkGoingDownEndsTheSessionWithinTheRePinCheck) {
  pairOnce();
  streamPaired();
  const auto down = std::chrono::steady_clock::now();
  bed_->setLinkUp(NetnsTestBed::Device::B, 0, false);
  EXPECT_TRUE(host_->waitFor([](const wire::JsonValue& d) { return !Device::busy(d); }, 20s))
      << host_->lastStatus();
  EXPECT_TRUE(viewer_->waitFor([](const wire::JsonValue& d) { return !Device::busy(d); }, 20s))
      << viewer_->lastStatus();
  std::cout << "Host: " << Device::statusOf(host_->snapshot())
            << " / Viewer: " << Device::statusOf(viewer_->snapshot()) << " after "
            << std::chrono::duration_cast<std::chrono::milliseconds>(
                   std::chrono::steady_clock::now() - down)
                   .count()
            << " ms\n";
  EXPECT_EQ(Device::statusOf(host_->snapshot()), "Connected IPv6 interface is unavailable");
  EXPECT_EQ(Device::statusOf(viewer_->snapshot()), "Connected IPv6 interface is unavailable");
}

TEST_F(TwoDevices, AViewerPresentingTheHostsOwnDeviceIdIsRefused) {
  viewer_.reset();
  fs::copy_file(root_ / "a" / "LumaroRemote" / "settings-v1.ini",
                root_ / "b" / "LumaroRemote" / "settings-v1.ini",
                fs::copy_options::overwrite_existing);
  startViewer();
  EXPECT_EQ(viewer_->snapshot().member("deviceId").asString(256), hostId_);
  connectViewer();
  EXPECT_TRUE(host_->waitForStatus("Refusing own device identity")) << host_->lastStatus();
  expectBothIdle();
  EXPECT_FALSE(Device::hasPairing(host_->snapshot()));
  EXPECT_EQ(host_->storedPins(), 0);
}

TEST_F(TwoDevices, DuringASessionASecondViewerIsClosedWithoutTlsAndAProbeGetsNoReply) {
  pairOnce();
  streamPaired();
  const std::uint32_t link = viewerLink_;
  const int port = hostPort_;
  // A second Viewer opens TLS: the Host closes the connection without a byte.
  const std::string secondViewer = bed_->runIn(NetnsTestBed::Device::B, [&]() -> std::string {
    const int fd = ::socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in6 peer{};
    peer.sin6_family = AF_INET6;
    peer.sin6_port = htons(static_cast<std::uint16_t>(port));
    peer.sin6_scope_id = link;
    ::inet_pton(AF_INET6, "fe80::a0", &peer.sin6_addr);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&peer), sizeof peer) != 0) {
      ::close(fd);
      return "connect failed";
    }
    const unsigned char clientHello[] = {0x16, 0x03, 0x01, 0x00, 0x30, 0x01, 0x00, 0x00};
    ::send(fd, clientHello, sizeof clientHello, MSG_NOSIGNAL);
    pollfd entry{fd, POLLIN, 0};
    std::string outcome = "no answer";
    if (::poll(&entry, 1, 6000) > 0) {
      char byte = 0;
      const ssize_t n = ::recv(fd, &byte, 1, 0);
      outcome = n == 0 ? "closed" : n < 0 ? "reset" : "answered";
    }
    ::close(fd);
    return outcome;
  });
  // The Host closes it with the Viewer's bytes unread, which the kernel turns into a reset.
  EXPECT_EQ(secondViewer, "reset");

  PeerEndpoint host{"fe80::a0", static_cast<std::uint16_t>(port), link, link};
  const ProbeResult during = bed_->runIn(NetnsTestBed::Device::B, [&] { return probe(host); });
  EXPECT_FALSE(during.passed);
  EXPECT_EQ(Device::statusOf(viewer_->snapshot()), "Connected");
  EXPECT_EQ(Device::statusOf(host_->snapshot()), "Sharing desktop");

  viewer_->command(3, 0);
  expectBothIdle();
  const ProbeResult idle = bed_->runIn(NetnsTestBed::Device::B, [&] { return probe(host); });
  EXPECT_TRUE(idle.passed) << idle.message;
}

TEST_F(TwoDevices, AChangedHostKeyIsAskedAgainAndRefusedUntilBothAccept) {
  pairOnce();
  const fs::path viewerPins = root_ / "b" / "LumaroRemote" / "credentials";
  const std::vector<std::string> before = fileContents(viewerPins);
  // The Host gets a new identity key; its device identifier stays.
  host_.reset();
  fs::remove_all(root_ / "a" / "LumaroRemote" / "keys");
  fs::remove_all(root_ / "a" / "LumaroRemote" / "certificates");
  startHost();

  connectViewer();
  const auto asked = viewer_->waitFor(Device::hasPairing);
  ASSERT_TRUE(asked) << viewer_->lastStatus();
  EXPECT_TRUE(asked->member("pairing").member("identityChanged").asBool());
  viewer_->command(4, 0, asked->member("pairing").member("requestId").asString(256));
  EXPECT_TRUE(viewer_->waitForStatus("Pairing declined or timed out")) << viewer_->lastStatus();
  expectBothIdle();
  EXPECT_FALSE(Device::hasPairing(host_->snapshot()));
  const std::vector<std::string> after = fileContents(viewerPins);
  EXPECT_EQ(after, before);

  // The Host still holds the Viewer's unchanged key and asks nothing; accepted on the
  // Viewer, the new key replaces the old pin.
  connectViewer();
  const auto again = viewer_->waitFor(Device::hasPairing);
  ASSERT_TRUE(again);
  EXPECT_FALSE(Device::hasPairing(host_->snapshot()));
  viewer_->command(4, 1, again->member("pairing").member("requestId").asString(256));
  expectStreaming();
  const std::vector<std::string> replaced = fileContents(viewerPins);
  EXPECT_EQ(replaced.size(), 1u);
  EXPECT_NE(replaced, before);
}

}  // namespace
}  // namespace lumaro::remote
