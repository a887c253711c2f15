// The service's rules with a network side that does no I/O: the worker's turn, the
// connect generations, admission, the commands' operations and the status copy.
#include "service/remote_service.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "testing/error_of.h"
#include "testing/fake_network_side.h"

namespace lumaro::remote {
namespace {

using testing::errorOf;
using testing::eventually;
using testing::FakeNetworkSide;
using testing::FakeSession;
using testing::reachableDevice;

class RemoteServiceTest : public ::testing::Test {
 protected:
  // Builds a complete identity so the constructor does not throw, hands the fake to the service as
  // its network side, and waits for the worker to report Ready, so every test begins after the
  // worker's first turns; a failed ASSERT here ends only this helper, not the calling test.
  void start(bool includeAudio = false) {
    ServiceConfig config;
    config.deviceId = "0f8fad5b-d9cb-469f-a165-70867728950e";
    config.deviceName = "desk";
    config.includeAudio = includeAudio;
    config.networkSide = starter_;
    service_ = std::make_unique<RemoteService>(config);
    ASSERT_TRUE(eventually([&] { return service_->statusCopy().status == "Ready"; }));
  }
  ServiceStatus status() const { return service_->statusCopy(); }
  // Waits until the worker has finished two more turns, so anything it would do with
  // the current state has been done.
  void settle() const {
    // Two turns are needed: the first may already have been under way when the count was read, so
    // only the second surely began after the caller's last command.
    const int turns = starter_->acceptTurns();
    ASSERT_TRUE(eventually([&] { return starter_->acceptTurns() >= turns + 2; }));
  }
  // Reads the fake's list of created sessions once, without waiting; null when fewer than index +
  // 1 exist.
  std::shared_ptr<FakeSession> sessionNumber(std::size_t index) const {
    const auto sessions = starter_->sessions();
    return sessions.size() > index ? sessions[index] : nullptr;
  }
  // Polls until the session at index exists and its thread reports running; EXPECT is used so the
  // helper can return a value, and on timeout it returns whatever it last saw, possibly null,
  // which every caller checks with ASSERT_NE.
  std::shared_ptr<FakeSession> waitForSession(std::size_t index) const {
    std::shared_ptr<FakeSession> session;
    EXPECT_TRUE(eventually([&] {
      session = sessionNumber(index);
      return session && session->running.load();
    }));
    return session;
  }
  std::shared_ptr<FakeSession> connectViewer(const std::string& key) {
    // Requests control, and builds the name and id from the key so each device is told apart by
    // key alone.
    service_->connect(reachableDevice(key, "Host " + key, "id-" + key), true);
    return waitForSession(starter_->sessions().size());
  }

  // Shared so the service can hold it as its network side while the test keeps driving and
  // inspecting it.
  std::shared_ptr<FakeNetworkSide> starter_ = std::make_shared<FakeNetworkSide>();
  std::unique_ptr<RemoteService> service_;
};

TEST_F(RemoteServiceTest, IdentityMustBeComplete) {
  const struct {
    const char* deviceId;
    const char* deviceName;
  } cases[] = {{"", "desk"}, {"id", ""}, {"", ""}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.deviceId) + "/" + c.deviceName);
    ServiceConfig config;
    config.deviceId = c.deviceId;
    config.deviceName = c.deviceName;
    config.networkSide = starter_;
    EXPECT_EQ(errorOf([&] { RemoteService service(config); }), "Local device identity missing");
  }
}

TEST_F(RemoteServiceTest, ReadyWithTheListenerPortAndTheDiscoveredDevices) {
  // Devices are set before start, so discovery already has them when the worker first reads it.
  starter_->setDevices({reachableDevice("Lumaro-a%2", "Alpha", "id-a")}, "Browsing");
  start();
  ASSERT_TRUE(eventually([&] { return status().devices.size() == 1; }));
  const ServiceStatus idle = status();
  EXPECT_EQ(idle.status, "Ready");
  EXPECT_EQ(idle.listeningPort, 40123);
  EXPECT_EQ(idle.discoveryStatus, "Browsing");
  EXPECT_EQ(idle.devices[0].device.key, "Lumaro-a%2");
  EXPECT_FALSE(idle.busy);
  EXPECT_EQ(idle.role, SessionRole::None);

  // Availability is told once per change: off at start, on with Host mode, off again
  // while a session runs.
  service_->setHostEnabled(true);
  // The first entry (false) is told at start, the second (true) when Host mode is switched on.
  ASSERT_TRUE(eventually([&] { return starter_->availability().size() == 2; }));
  EXPECT_TRUE(status().hostEnabled);
  connectViewer("Lumaro-a%2");
  // The third entry appears when the Viewer session becomes active; settle then proves no repeated
  // entry follows while it runs.
  ASSERT_TRUE(eventually([&] { return starter_->availability().size() == 3; }));
  settle();
  EXPECT_EQ(starter_->availability(), (std::vector<bool>{false, true, false}));
}

TEST_F(RemoteServiceTest, ListenerFailureEndsTheWorkerWithItsText) {
  // The listener opening throws, which ends the worker; its status text becomes the exception's
  // text.
  starter_->listenerFailure = [] { throw std::runtime_error("Listen control (errno=98)"); };
  ServiceConfig config;
  config.deviceId = "id";
  config.deviceName = "desk";
  config.networkSide = starter_;
  RemoteService service(config);
  EXPECT_TRUE(
      eventually([&] { return service.statusCopy().status == "Listen control (errno=98)"; }));
  const int turns = starter_->acceptTurns();
  service.connect(reachableDevice("k", "n", "d"), false);
  // The worker has returned, so the turn count no longer moves and no route test is ever started
  // for the request.
  EXPECT_EQ(starter_->acceptTurns(), turns);
  EXPECT_EQ(starter_->routeTestsStarted(), 0);
  // Nobody will take the request: the status keeps the worker's failure, not busy.
  const ServiceStatus after = service.statusCopy();
  EXPECT_EQ(after.status, "Listen control (errno=98)");
  EXPECT_FALSE(after.busy);
}

TEST_F(RemoteServiceTest, ConnectTestsTheRouteAndStartsAViewerSessionWithTheNewProbe) {
  // holdRoutes keeps the fake's route test blocked until releaseRoute, so the status during the
  // test can be read.
  starter_->holdRoutes = true;
  start();
  service_->setIncludeAudio(true);  // later sessions take the current value
  service_->connect(reachableDevice("Lumaro-a%2", "Alpha", "id-a", 2), true);

  ASSERT_TRUE(eventually([&] { return starter_->routeTestsStarted() == 1; }));
  const ServiceStatus testing = status();
  EXPECT_EQ(testing.status, "Testing connection route");
  EXPECT_TRUE(testing.busy);
  EXPECT_EQ(testing.role, SessionRole::Viewer);

  // Taken before the route is released, so a session created afterwards with a 30 s deadline must
  // expire no earlier than this plus 30 s.
  const auto before = std::chrono::steady_clock::now();
  starter_->releaseRoute(FakeNetworkSide::passed(7));
  const auto session = waitForSession(0);
  ASSERT_NE(session, nullptr);
  EXPECT_EQ(session->role(), SessionRole::Viewer);
  // The first session of the service gets serial 1; the disconnect test shows the next one gets 2.
  EXPECT_EQ(session->serial(), 1u);
  EXPECT_EQ(session->deviceKey, "Lumaro-a%2");
  EXPECT_TRUE(session->requestControl);
  EXPECT_TRUE(session->includeAudio);
  EXPECT_EQ(session->probe.interfaceIndex, 7u);  // the new test's route, not discovery's
  EXPECT_GE(session->expiresAt, before + std::chrono::seconds(30));
  const ServiceStatus securing = status();
  EXPECT_EQ(securing.status, "Securing connection");
  EXPECT_EQ(securing.role, SessionRole::Viewer);
  EXPECT_EQ(securing.sessionSerial, 1u);
}

TEST_F(RemoteServiceTest, FailedRouteTestShowsItsTextAndFreesTheService) {
  starter_->holdRoutes = true;
  start();
  service_->connect(reachableDevice("k", "n", "d"), false);
  ProbeResult failed;
  // The code is only carried in the result; the status shows the message behind a fixed prefix.
  failed.errorCode = 10060;
  failed.message = "Probe timed out";
  starter_->releaseRoute(failed);
  ASSERT_TRUE(eventually([&] { return !status().busy; }));
  const ServiceStatus after = status();
  EXPECT_EQ(after.status, "Connection test failed: Probe timed out");
  EXPECT_EQ(after.role, SessionRole::None);
  EXPECT_TRUE(starter_->sessions().empty());
}

// A route test that completes after a disconnect must not start a session: its
// generation is gone. The fake's test ignores the cancel, as a probe already past its
// last check would.
TEST_F(RemoteServiceTest, DisconnectDuringTheRouteTestIgnoresItsLateSuccess) {
  starter_->holdRoutes = true;
  // The fake's test then keeps blocking after a stop and still returns the released result, as a
  // late success would.
  starter_->routeHonoursStop = false;
  start();
  service_->connect(reachableDevice("k", "n", "d"), true);
  ASSERT_TRUE(eventually([&] { return starter_->routeTestsStarted() == 1; }));

  service_->disconnect();
  // Read at once after disconnect, so the text and busy flag are set by the call itself, not by a
  // later worker turn.
  const ServiceStatus disconnected = status();
  EXPECT_EQ(disconnected.status, "Disconnected");
  EXPECT_FALSE(disconnected.busy);

  starter_->releaseRoute(FakeNetworkSide::passed(2));
  ASSERT_TRUE(eventually([&] { return starter_->routeTestsReturned() == 1; }));
  EXPECT_TRUE(starter_->lastRouteStopped());  // the test was told to stop
  // After the late result has returned, two more turns show the worker dropped it instead of
  // creating a session.
  settle();
  EXPECT_TRUE(starter_->sessions().empty());
  EXPECT_EQ(status().status, "Disconnected");
}

TEST_F(RemoteServiceTest, NewerConnectAfterDisconnectSupersedesTheOlderTest) {
  starter_->holdRoutes = true;
  starter_->routeHonoursStop = false;
  start();
  service_->connect(reachableDevice("old", "Old", "id-old"), false);
  ASSERT_TRUE(eventually([&] { return starter_->routeTestsStarted() == 1; }));
  service_->disconnect();
  service_->connect(reachableDevice("new", "New", "id-new"), true);
  // Read at once: connect sets the testing text itself, before the worker takes the new request.
  EXPECT_EQ(status().status, "Testing connection route");

  starter_->releaseRoute(FakeNetworkSide::passed(2));  // the old test's late pass
  // A second test starts only after the old one returned, so the old pass is dropped and "new" is
  // tested on its own.
  ASSERT_TRUE(eventually([&] { return starter_->routeTestsStarted() == 2; }));
  starter_->releaseRoute(FakeNetworkSide::passed(3));
  const auto session = waitForSession(0);
  ASSERT_NE(session, nullptr);
  EXPECT_EQ(session->deviceKey, "new");
  EXPECT_EQ(starter_->routeTestKeys(), (std::vector<std::string>{"old", "new"}));
  settle();
  // Only the newer request became a session; the old pass did not add one later.
  EXPECT_EQ(starter_->sessions().size(), 1u);
}

TEST_F(RemoteServiceTest, ConnectIsIgnoredWhileTestingOrInASession) {
  starter_->holdRoutes = true;
  start();
  service_->connect(reachableDevice("first", "F", "id-f"), false);
  ASSERT_TRUE(eventually([&] { return starter_->routeTestsStarted() == 1; }));
  // Ignored because a route test runs: it is not queued, so routeTestKeys never lists it.
  service_->connect(reachableDevice("second", "S", "id-s"), false);
  starter_->releaseRoute(FakeNetworkSide::passed(2));
  const auto session = waitForSession(0);
  ASSERT_NE(session, nullptr);
  EXPECT_EQ(session->deviceKey, "first");

  // Ignored because a session is active; it neither queues a test nor stops the running session.
  service_->connect(reachableDevice("third", "T", "id-t"), false);
  settle();
  EXPECT_EQ(starter_->routeTestKeys(), (std::vector<std::string>{"first"}));
  EXPECT_EQ(starter_->sessions().size(), 1u);
  EXPECT_FALSE(session->stopRequested());
}

TEST_F(RemoteServiceTest, StopDuringTheRouteTestCancelsItAndEndsWithStopped) {
  starter_->holdRoutes = true;
  start();
  service_->connect(reachableDevice("k", "n", "d"), false);
  ASSERT_TRUE(eventually([&] { return starter_->routeTestsStarted() == 1; }));
  // The fake honours the stop here, so the held test returns and the worker ends with the text
  // Stopped.
  service_->requestStop();
  ASSERT_TRUE(eventually([&] { return status().status == "Stopped"; }));
  EXPECT_TRUE(starter_->lastRouteStopped());
  EXPECT_FALSE(status().busy);
  // stop joins the worker after requestStop; no session was created for the cancelled test.
  service_->stop();
  EXPECT_TRUE(starter_->sessions().empty());
}

TEST_F(RemoteServiceTest, HostConnectionsAreAdmittedOnlyInHostModeAndOneAtATime) {
  start();
  // Each queued connection adds one admission answer to the fake's list, in order.
  starter_->queueHostConnection();  // Host mode off
  ASSERT_TRUE(eventually([&] { return starter_->admissions().size() == 1; }));
  service_->setHostEnabled(true);
  starter_->queueHostConnection();
  ASSERT_TRUE(eventually([&] { return starter_->admissions().size() == 2; }));
  // Refused because a Host session is active, even with Host mode on.
  starter_->queueHostConnection();  // a second Viewer during the session
  ASSERT_TRUE(eventually([&] { return starter_->admissions().size() == 3; }));
  EXPECT_EQ(starter_->admissions(), (std::vector<bool>{false, true, false}));

  const auto host = sessionNumber(1);  // the refused first connection made no session
  ASSERT_NE(host, nullptr);
  EXPECT_EQ(host->role(), SessionRole::Host);
  EXPECT_FALSE(host->stopRequested());
  EXPECT_EQ(starter_->sessions().size(), 2u);
  EXPECT_EQ(status().role, SessionRole::Host);
}

TEST_F(RemoteServiceTest, HostModeOffEndsAHostSessionButNotAViewerSession) {
  // Each fake session reports its text by role, which lets the test tell whose text the status
  // shows.
  starter_->sessionStatus = [](ServiceStatus& s) {
    s.status = s.role == SessionRole::Host ? "Sharing desktop" : "Connected";
    s.streaming = true;
  };
  start();
  service_->setHostEnabled(true);
  starter_->queueHostConnection();
  const auto host = waitForSession(0);
  ASSERT_NE(host, nullptr);
  ASSERT_EQ(host->role(), SessionRole::Host);
  service_->setHostEnabled(false);
  // Checked at once: switching Host mode off asks the Host session to stop within the call.
  EXPECT_TRUE(host->stopRequested());
  ASSERT_TRUE(eventually([&] { return status().role == SessionRole::None; }));
  EXPECT_EQ(status().status, "Sharing desktop");  // the session's last text stays
  // Discovery is refreshed once after the ended Host session is reaped.
  EXPECT_EQ(starter_->refreshes(), 1);

  service_->setHostEnabled(true);
  const auto viewer = connectViewer("k");
  ASSERT_NE(viewer, nullptr);
  service_->setHostEnabled(false);
  settle();
  EXPECT_FALSE(viewer->stopRequested());
  const ServiceStatus running = status();
  EXPECT_EQ(running.role, SessionRole::Viewer);
  EXPECT_EQ(running.status, "Connected");
  // The status shows Host mode off while the Viewer session keeps running.
  EXPECT_FALSE(running.hostEnabled);
}

TEST_F(RemoteServiceTest, OnlyTakeDueImageMovesTheActiveSessionsPresentationOn) {
  start();
  // No active session: the call has nothing to forward and must not fail.
  service_->takeDueImage(50);  // no session: nothing to move on
  const auto viewer = connectViewer("k");
  ASSERT_NE(viewer, nullptr);
  // Status copies alone must never move the presentation on.
  for (int i = 0; i < 3; ++i) status();
  EXPECT_TRUE(viewer->dueImageTakes().empty());
  service_->takeDueImage(100);
  service_->takeDueImage(200);
  // Each call forwards its nowNs to the session, in call order.
  EXPECT_EQ(viewer->dueImageTakes(), (std::vector<std::int64_t>{100, 200}));
}

TEST_F(RemoteServiceTest, DisconnectEndsTheSessionAndItsTextStays) {
  starter_->sessionStatus = [](ServiceStatus& s) { s.status = "Connected"; };
  start();
  const auto viewer = connectViewer("k");
  ASSERT_NE(viewer, nullptr);
  service_->disconnect();
  EXPECT_TRUE(viewer->stopRequested());
  ASSERT_TRUE(eventually([&] { return status().role == SessionRole::None; }));
  // Unlike switching Host mode off, disconnect replaces the session's last text with Disconnected.
  EXPECT_EQ(status().status, "Disconnected");
  EXPECT_FALSE(status().busy);

  // The service takes the next session.
  const auto next = connectViewer("k");
  ASSERT_NE(next, nullptr);
  // Serials keep counting across sessions instead of restarting at 1.
  EXPECT_EQ(next->serial(), 2u);
}

TEST_F(RemoteServiceTest, PairingAnswerIsStoredOnlyForTheCurrentQuestion) {
  const PairingPrompt prompt{"req-7", "Alpha", "123456", false};
  starter_->sessionStatus = [&](ServiceStatus& s) {
    s.status = "Compare pairing code on both devices";
    s.pairing = prompt;
  };
  start();
  // Sent before any session exists, so there is no question to answer and nothing is stored.
  service_->answerPairing("req-7", true);  // no session yet: nothing to answer
  const auto viewer = connectViewer("k");
  ASSERT_NE(viewer, nullptr);
  EXPECT_EQ(status().pairing, prompt);

  const struct {
    const char* requestId;
    bool accept;
    std::optional<bool> stored;
  } cases[] = {
      {"req-8", true, std::nullopt},  {"", true, std::nullopt},      {"req-", true, std::nullopt},
      {"req-7 ", true, std::nullopt}, {"REQ-7", true, std::nullopt}, {"req-7", false, false},
      {"req-7", true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.requestId);
    service_->answerPairing(c.requestId, c.accept);
    EXPECT_EQ(viewer->takePairingAnswer("req-7"), c.stored);
  }
}

TEST_F(RemoteServiceTest, FrameSizeReachesOnlyTheStreamingViewerOfThatSerialThatOfferedIt) {
  bool supported = true;
  starter_->sessionStatus = [&](ServiceStatus& s) {
    s.streaming = true;
    s.frameSizeSupported = supported;
  };
  start();
  const auto viewer = connectViewer("k");
  ASSERT_NE(viewer, nullptr);
  const struct {
    std::uint32_t width, height;
    std::uint64_t serial;
    bool accepted;
  } cases[] = {
      {1280, 720, 1, true},    {2, 2, 1, true},       {16384, 16384, 1, true}, {1, 720, 1, false},
      {1280, 16385, 1, false}, {1280, 720, 2, false}, {0, 0, 1, false},
  };
  std::size_t expectedStored = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height));
    EXPECT_EQ(service_->sendFrameSize(c.width, c.height, c.serial), c.accepted);
    if (c.accepted) ++expectedStored;
    // The stored count shows that refused sizes never reach the session.
    EXPECT_EQ(viewer->frameSizes().size(), expectedStored);
  }
  // The session stops offering frame sizes, so even a valid size and serial are refused.
  viewer->updateStatus([](ServiceStatus& s) { s.frameSizeSupported = false; });
  EXPECT_FALSE(service_->sendFrameSize(1280, 720, 1));
  viewer->updateStatus([](ServiceStatus& s) {
    s.frameSizeSupported = true;
    s.streaming = false;
  });
  // Offering sizes again is not enough while the session is not streaming.
  EXPECT_FALSE(service_->sendFrameSize(1280, 720, 1));
  EXPECT_EQ(viewer->frameSizes().size(), expectedStored);

  service_->sendInputReset();
  EXPECT_EQ(viewer->inputResets(), 1);
}

TEST_F(RemoteServiceTest, StatusCopyMergesTheSessionWithTheServiceValues) {
  starter_->setDevices({reachableDevice("a", "A", "id-a")}, "Browsing");
  // The fake session writes wrong values into fields the service owns; the copy must take those
  // from the service instead.
  starter_->sessionStatus = [](ServiceStatus& s) {
    s.status = "Connected";
    s.streaming = true;
    s.canControl = true;
    s.devices.clear();
    s.listeningPort = 1;
    s.discoveryStatus = "stale";
  };
  start();
  service_->setHostEnabled(true);
  const auto viewer = connectViewer("a");
  ASSERT_NE(viewer, nullptr);

  ServiceStatus copy = status();
  // The session reports control, yet the merged copy clears it until the session has a live image.
  EXPECT_FALSE(copy.canControl);  // a Viewer without an image yet cannot control
  EXPECT_EQ(copy.devices.size(), 1u);
  EXPECT_EQ(copy.listeningPort, 40123);
  EXPECT_EQ(copy.discoveryStatus, "Browsing");
  EXPECT_TRUE(copy.hostEnabled);
  // Before setLive the copy shows 50.0; after it, the session's own 12.5.
  EXPECT_EQ(copy.controlRttMs, 50.0);

  auto image = std::make_shared<BgraImage>();
  image->width = 2;
  image->height = 2;
  viewer->setLive(image, 3, 12.5);
  copy = status();
  // With a live image the session's control permission comes through, with its image, queue count
  // and round-trip time.
  EXPECT_TRUE(copy.canControl);
  EXPECT_EQ(copy.latestImage, image);
  EXPECT_EQ(copy.queuedImages, 3u);
  EXPECT_EQ(copy.controlRttMs, 12.5);
}

}  // namespace
}  // namespace lumaro::remote
