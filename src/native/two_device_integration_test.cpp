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
#include <filesystem>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "net/probe.h"
#include "testing/two_device_fixture.h"

namespace lumaro::remote {
namespace {

namespace fs = std::filesystem;
using testing::Device;
using testing::fileContents;
using testing::NetnsTestBed;
using testing::TwoDevices;
using namespace std::chrono_literals;

TEST_F(TwoDevices, FirstContactPairsBothSidesThenSecondContactSkipsTheQuestion) {
  connectViewer();
  const auto [hostQuestion, viewerQuestion] = waitForBothQuestions();
  ASSERT_FALSE(hostQuestion.second.empty());
  EXPECT_EQ(hostQuestion.second.size(), 6u);
  EXPECT_EQ(hostQuestion.second, viewerQuestion.second);
  EXPECT_EQ(host_->storedPins(), 0);

  // An answer to another question changes nothing; the right one is taken.
  host_->command(LMR_COMMAND_ANSWER_PAIRING, 1, "not-the-request");
  host_->command(LMR_COMMAND_ANSWER_PAIRING, 1, hostQuestion.first);
  viewer_->command(LMR_COMMAND_ANSWER_PAIRING, 1, viewerQuestion.first);
  expectStreaming();
  EXPECT_EQ(host_->storedPins(), 1);
  EXPECT_EQ(viewer_->storedPins(), 1);
  expectDesktopImage();
  std::cout << "Host snapshot:   " << host_->ask("snapshot") << "\n";
  std::cout << "Viewer snapshot: " << viewer_->ask("snapshot") << "\n";

  viewer_->command(LMR_COMMAND_DISCONNECT, 0);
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

// The Viewer's low-latency mode reaches the Host through the ClientHello: that session's
// Host captures on damage (and says so once in its log), the picture follows a change of
// the desktop, and the default session before it kept the 60 Hz tick.
TEST_F(TwoDevices, ALowLatencyViewerHasTheHostCaptureOnDamage) {
  pairOnce();
  viewer_->command(LMR_COMMAND_SET_LOW_LATENCY, 1);
  EXPECT_TRUE(viewer_->snapshot().member("lowLatency").asBool());
  streamPaired();
  expectDesktopImage();
  hostDisplay_->fillRect(0, 0, 640, 360, 0x000000);
  bool followed = false;
  const auto deadline = std::chrono::steady_clock::now() + 20s;
  while (!followed && std::chrono::steady_clock::now() < deadline) {
    // "width height pts hasLatency latency rtt r,g,b"
    std::istringstream reply(viewer_->ask("image 250 250"));
    std::string skip;
    for (int i = 0; i < 6; ++i) reply >> skip;
    int r = 255, g = 255, b = 255;
    char comma = 0;
    reply >> r >> comma >> g >> comma >> b;
    followed = r + g + b < 60;
    if (!followed) std::this_thread::sleep_for(50ms);
  }
  EXPECT_TRUE(followed) << viewer_->tail();
  viewer_->command(LMR_COMMAND_DISCONNECT, 0);
  expectBothIdle();
  host_.reset();  // closing writes the Host's log out
  std::size_t lines = 0;
  for (const std::string& file : fileContents(root_ / "a")) {
    for (std::size_t at = file.find("Low-latency capture: "); at != std::string::npos;
         at = file.find("Low-latency capture: ", at + 1)) {
      ++lines;
    }
  }
  EXPECT_EQ(lines, 1u);
}

TEST_F(TwoDevices, OneSideDecliningEndsBothSessionsAndStoresNothing) {
  connectViewer();
  const auto [hostQuestion, viewerQuestion] = waitForBothQuestions();
  ASSERT_FALSE(hostQuestion.first.empty());
  host_->command(LMR_COMMAND_ANSWER_PAIRING, 1, hostQuestion.first);
  viewer_->command(LMR_COMMAND_ANSWER_PAIRING, 0, viewerQuestion.first);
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
  viewer_->command(LMR_COMMAND_SET_HOST_MODE, 0);
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(Device::statusOf(viewer_->snapshot()), "Connected");
  EXPECT_TRUE(Device::busy(viewer_->snapshot()));

  host_->command(LMR_COMMAND_SET_HOST_MODE, 0);
  EXPECT_TRUE(viewer_->waitForStatus("Disconnected by remote device")) << viewer_->lastStatus();
  expectBothIdle();
  EXPECT_FALSE(host_->snapshot().member("hostEnabled").asBool());

  // Command 8 on a streaming Host ends the session and leaves Host mode off.
  host_->command(LMR_COMMAND_SET_HOST_MODE, 1);
  ASSERT_TRUE(host_->waitFor([](const wire::JsonValue& d) { return !Device::busy(d); }));
  streamPaired();
  host_->command(LMR_COMMAND_STOP_HOSTING_AND_DISCONNECT, 0);
  expectBothIdle();
  EXPECT_FALSE(host_->snapshot().member("hostEnabled").asBool());
}

TEST_F(TwoDevices, DisconnectFromEitherSideEndsBothAndTheHostAcceptsTheNextSession) {
  pairOnce();
  streamPaired();
  host_->command(LMR_COMMAND_DISCONNECT, 0);
  EXPECT_TRUE(host_->waitForStatus("Disconnected")) << host_->lastStatus();
  // The Host said so before it closed: the Viewer reads an ending, not a failure.
  EXPECT_TRUE(viewer_->waitForStatus("Disconnected by remote device")) << viewer_->lastStatus();
  expectBothIdle();
  streamPaired();
  expectDesktopImage();
  viewer_->command(LMR_COMMAND_DISCONNECT, 0);
  EXPECT_TRUE(viewer_->waitForStatus("Disconnected")) << viewer_->lastStatus();
  EXPECT_TRUE(host_->waitForStatus("Disconnected by remote device")) << host_->lastStatus();
  expectBothIdle();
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

  viewer_->command(LMR_COMMAND_DISCONNECT, 0);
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
  viewer_->command(LMR_COMMAND_ANSWER_PAIRING, 0,
                   asked->member("pairing").member("requestId").asString(256));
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
  viewer_->command(LMR_COMMAND_ANSWER_PAIRING, 1,
                   again->member("pairing").member("requestId").asString(256));
  expectStreaming();
  const std::vector<std::string> replaced = fileContents(viewerPins);
  EXPECT_EQ(replaced.size(), 1u);
  EXPECT_NE(replaced, before);
}

}  // namespace
}  // namespace lumaro::remote
