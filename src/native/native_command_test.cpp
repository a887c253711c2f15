// The commands and the status document of an instance whose service runs with a
// network side that does no I/O.
#include "native/native_command.h"

#include <gtest/gtest.h>

#include <chrono>
#include <limits>
#include <memory>
#include <string>

#include "lumaro_remote_native.h"
#include "native/native_instance.h"
#include "native/status_snapshot.h"
#include "testing/error_of.h"
#include "testing/fake_network_side.h"

namespace lumaro::remote {
namespace {

using testing::errorOf;
using testing::eventually;
using testing::FakeNetworkSide;
using testing::FakeSession;
using testing::reachableDevice;

// The identity given to both the instance and the service config, so the snapshot's deviceId can
// be compared as a fixed string.
constexpr const char* kDeviceId = "0f8fad5b-d9cb-469f-a165-70867728950e";

// Drives runNativeCommand against a hand-built instance whose service runs on FakeNetworkSide; the
// instance is never opened, so it has no lock, no logger and no service until startService.
class NativeCommandTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Two listed devices with the discovery text Browsing; the second name holds quotes so the
    // snapshot's escaping can be checked.
    starter_->setDevices({reachableDevice("Lumaro-b%2", "Beta \"B\"", "id-b"),
                          reachableDevice("Lumaro-c%3", "Gamma", "id-c")},
                         "Browsing");
    instance_.computerName = "desk";
    instance_.dataDirectory = "/data/LumaroRemote";
    instance_.deviceId = kDeviceId;
  }
  // Builds the service directly rather than through startNativeService, so its config carries none
  // of the instance's preferences and a preference reaches it only through the command's setter.
  // Waits until both fake devices are listed, since a connect looks the id up in that list.
  void startService() {
    ServiceConfig config;
    config.deviceId = kDeviceId;
    config.deviceName = "desk";
    config.networkSide = starter_;
    instance_.service = std::make_shared<RemoteService>(config);
    ASSERT_TRUE(eventually([&] { return status().devices.size() == 2; }));
  }
  // Joins any service the test left running; does nothing when none was started.
  void TearDown() override { stopNativeService(instance_); }

  ServiceStatus status() const { return instance_.service->statusCopy(); }
  void run(int command, const std::string& text, bool flag) {
    runNativeCommand(instance_, command, text, flag);
  }
  // Polls until the session at index exists and runs; on timeout it records a failure and returns
  // null, which callers stop on with ASSERT_NE.
  std::shared_ptr<FakeSession> waitForSession(std::size_t index) const {
    std::shared_ptr<FakeSession> session;
    EXPECT_TRUE(eventually([&] {
      const auto sessions = starter_->sessions();
      session = sessions.size() > index ? sessions[index] : nullptr;
      return session && session->running.load();
    }));
    return session;
  }

  std::shared_ptr<FakeNetworkSide> starter_ = std::make_shared<FakeNetworkSide>();
  NativeInstance instance_;
};

// Numbers 0, 10 and -1 fall outside the command range; 2 is LMR_COMMAND_CONNECT, here with ids
// that differ from a listed key by at least one byte.
TEST_F(NativeCommandTest, RefusedCommandsFailWithTheirTextAndChangeNothing) {
  startService();
  const struct {
    int command;
    const char* text;
    const char* error;
  } cases[] = {
      {0, "", "Unknown native command"},
      {10, "Lumaro-b%2", "Unknown native command"},
      {-1, "", "Unknown native command"},
      {2, "Lumaro-x%9", "Device is no longer reachable"},
      {2, "", "Device is no longer reachable"},
      {2, "Lumaro-b", "Device is no longer reachable"},     // a prefix of an id
      {2, "Lumaro-b%2 ", "Device is no longer reachable"},  // one byte longer
      {2, "lumaro-b%2", "Device is no longer reachable"},   // case matters
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.command) + " '" + c.text + "'");
    // errorOf gives the thrown text, so each case checks the exact message rather than only that
    // something failed.
    EXPECT_EQ(errorOf([&] { run(c.command, c.text, true); }), c.error);
  }
  // A text with an embedded NUL is longer than the id it starts with.
  EXPECT_EQ(errorOf([&] { run(LMR_COMMAND_CONNECT, std::string("Lumaro-b%2\0", 11), true); }),
            "Device is no longer reachable");
  // None of the refused commands reached the network side or changed the service: no route test
  // started and the state is still idle.
  const ServiceStatus after = status();
  EXPECT_EQ(after.status, "Ready");
  EXPECT_FALSE(after.busy);
  EXPECT_FALSE(after.hostEnabled);
  EXPECT_EQ(starter_->routeTestsStarted(), 0);
}

TEST_F(NativeCommandTest, ConnectHandsTheListedDeviceAndTheFlagToTheService) {
  startService();
  run(LMR_COMMAND_CONNECT, "Lumaro-c%3", true);
  const auto session = waitForSession(0);
  ASSERT_NE(session, nullptr);
  EXPECT_EQ(session->deviceKey, "Lumaro-c%3");
  // The connect flag arrives in the session as requestControl.
  EXPECT_TRUE(session->requestControl);

  // During a session a connect to a listed device succeeds and does nothing.
  EXPECT_EQ(errorOf([&] { run(LMR_COMMAND_CONNECT, "Lumaro-b%2", false); }), "(no error)");
  EXPECT_EQ(starter_->routeTestKeys(), (std::vector<std::string>{"Lumaro-c%3"}));
}

// The two Viewer preferences: each lands in the instance's copy (what a save writes)
// and in the sessions that start after it, and in nothing else.
TEST_F(NativeCommandTest, ViewerPreferencesReachTheInstanceAndLaterSessions) {
  struct Case {
    int command;
    bool audio;
    bool lowLatency;
  };
  for (const Case& c : {Case{LMR_COMMAND_SET_REMOTE_AUDIO, true, false},
                        Case{LMR_COMMAND_SET_LOW_LATENCY, false, true}}) {
    SCOPED_TRACE(c.command);
    // Each case starts over: a fresh fake side, SetUp run again to list its devices, and both
    // instance copies off, so one case's preference cannot leak into the other.
    starter_ = std::make_shared<FakeNetworkSide>();
    SetUp();
    instance_.includeAudio = false;
    instance_.lowLatency = false;
    startService();
    run(c.command, "", true);
    {
      const std::lock_guard lock(instance_.settingsMutex);
      EXPECT_EQ(instance_.includeAudio, c.audio);
      EXPECT_EQ(instance_.lowLatency, c.lowLatency);
    }
    // Connect with control off; the new session must carry exactly the one preference the command
    // turned on.
    run(LMR_COMMAND_CONNECT, "Lumaro-b%2", false);
    const auto session = waitForSession(0);
    ASSERT_NE(session, nullptr);
    EXPECT_EQ(session->includeAudio, c.audio);
    EXPECT_EQ(session->lowLatency, c.lowLatency);
    // Joins this case's service before the next case replaces instance_.service.
    stopNativeService(instance_);
  }
}

TEST_F(NativeCommandTest, HostModeDisconnectAndStopHosting) {
  // The hook rewrites the status each session reports.
  starter_->sessionStatus = [](ServiceStatus& s) { s.status = "Sharing desktop"; };
  startService();
  run(LMR_COMMAND_SET_HOST_MODE, "", true);
  EXPECT_TRUE(status().hostEnabled);
  // Simulates an incoming Host connection; its session is the first the fake side records.
  starter_->queueHostConnection();
  const auto host = waitForSession(0);
  ASSERT_NE(host, nullptr);

  // Command 8 during a Host session: the session ends and Host mode is off.
  run(LMR_COMMAND_STOP_HOSTING_AND_DISCONNECT, "", false);
  EXPECT_TRUE(host->stopRequested());
  // The role is polled because the session ends after the stop request, not within the command.
  ASSERT_TRUE(eventually([&] { return status().role == SessionRole::None; }));
  EXPECT_FALSE(status().hostEnabled);

  // Command 3 ends a Viewer session; command 1 off does not.
  run(LMR_COMMAND_CONNECT, "Lumaro-b%2", false);
  const auto viewer = waitForSession(1);
  ASSERT_NE(viewer, nullptr);
  // Turning Host mode off while a Viewer session runs must not stop that session.
  run(LMR_COMMAND_SET_HOST_MODE, "", false);
  EXPECT_FALSE(viewer->stopRequested());
  run(LMR_COMMAND_DISCONNECT, "", false);
  EXPECT_TRUE(viewer->stopRequested());
}

TEST_F(NativeCommandTest, PairingAnswerReachesTheSessionOnlyForItsQuestion) {
  starter_->sessionStatus = [](ServiceStatus& s) {
    s.pairing = PairingPrompt{"req-1", "Beta", "042042", false};
  };
  startService();
  run(LMR_COMMAND_CONNECT, "Lumaro-b%2", true);
  const auto viewer = waitForSession(0);
  ASSERT_NE(viewer, nullptr);
  // The fake session's prompt is req-1, so an answer naming req-2 must not be delivered, while the
  // same answer naming req-1 is.
  run(LMR_COMMAND_ANSWER_PAIRING, "req-2", true);
  EXPECT_EQ(viewer->takePairingAnswer("req-1"), std::nullopt);
  run(LMR_COMMAND_ANSWER_PAIRING, "req-1", true);
  EXPECT_EQ(viewer->takePairingAnswer("req-1"), true);
}

// Every member, in order, from one status copy; the idle document compared whole.
TEST_F(NativeCommandTest, SnapshotOfAnIdleServiceIsTheWholeDesignedDocument) {
  startService();
  // Host mode on makes hostEnabled true in an otherwise idle document.
  run(LMR_COMMAND_SET_HOST_MODE, "", true);
  // Fields the test does not set show the values the fakes give them: no pairing, the update
  // fields of an instance without an updater, and each device name with its quotes escaped for
  // JSON.
  EXPECT_EQ(buildStatusSnapshot(instance_),
            "{\"status\":\"Ready\",\"discoveryStatus\":\"Browsing\","
            "\"deviceId\":\"0f8fad5b-d9cb-469f-a165-70867728950e\",\"computerName\":\"desk\","
            "\"version\":\"0.7.0\",\"logDirectory\":\"/data/LumaroRemote/Logs\","
            "\"hostEnabled\":true,\"includeAudio\":false,\"lowLatency\":false,\"busy\":false,"
            "\"streaming\":false,"
            "\"canControl\":false,\"audioActive\":false,\"audioStatus\":\"Audio off\","
            "\"beingRemotelyControlled\":false,\"listeningPort\":40123,\"queuedImages\":0,"
            "\"controlRttMs\":50.000000,\"updateAvailable\":false,\"automaticUpdates\":false,"
            "\"updateStatus\":\"WinSparkle initializing\",\"pairing\":null,\"devices\":["
            "{\"id\":\"Lumaro-b%2\",\"name\":\"Beta \\\"B\\\"\",\"deviceId\":\"id-b\"},"
            "{\"id\":\"Lumaro-c%3\",\"name\":\"Gamma\",\"deviceId\":\"id-c\"}]}");
}

TEST_F(NativeCommandTest, SnapshotOfAPairingQuestion) {
  starter_->sessionStatus = [](ServiceStatus& s) {
    s.status = "Compare pairing code on both devices";
    s.pairing = PairingPrompt{"req-1", "Beta \"B\"", "042042", true};
  };
  startService();
  run(LMR_COMMAND_CONNECT, "Lumaro-b%2", true);
  const auto session = waitForSession(0);
  ASSERT_NE(session, nullptr);
  const std::string doc = buildStatusSnapshot(instance_);
  // The document shows the image due as it is written; a command leaves the queue alone.
  EXPECT_EQ(session->dueImageTakes().size(), 1u);
  run(LMR_COMMAND_CONNECT, "Lumaro-b%2", true);
  EXPECT_EQ(session->dueImageTakes().size(), 1u);
  // rfind with position 0 can match only at the start, so this checks the document's prefix.
  EXPECT_EQ(doc.rfind("{\"status\":\"Compare pairing code on both devices\","
                      "\"discoveryStatus\":\"Browsing\",",
                      0),
            0u)
      << doc;
  EXPECT_NE(doc.find(",\"busy\":true,\"streaming\":false,\"canControl\":false,"), std::string::npos)
      << doc;
  // The prompt's four values appear as one object, the peer name with its quotes escaped.
  EXPECT_NE(doc.find(",\"pairing\":{\"requestId\":\"req-1\",\"peerName\":\"Beta \\\"B\\\"\","
                     "\"code\":\"042042\",\"identityChanged\":true},\"devices\":[{\"id\":"),
            std::string::npos)
      << doc;
}

TEST_F(NativeCommandTest, SnapshotOfAConnectedViewerAndOfAHostBeingControlled) {
  starter_->sessionStatus = [](ServiceStatus& s) {
    s.status = s.role == SessionRole::Host ? "Sharing desktop" : "Connected";
    s.streaming = true;
    s.canControl = true;
    s.audioActive = true;
    s.audioStatus = "Audio streaming";
  };
  startService();
  // Both Viewer preferences are set before the connect, so the document shows them on.
  run(LMR_COMMAND_SET_REMOTE_AUDIO, "", true);
  run(LMR_COMMAND_SET_LOW_LATENCY, "", true);
  run(LMR_COMMAND_CONNECT, "Lumaro-b%2", true);
  const auto viewer = waitForSession(0);
  ASSERT_NE(viewer, nullptr);
  auto image = std::make_shared<BgraImage>();
  // Two queued images and a round trip of 3.25 appear as queuedImages 2 and controlRttMs 3.250000,
  // a number with six decimals.
  viewer->setLive(image, 2, 3.25);
  EXPECT_EQ(buildStatusSnapshot(instance_),
            "{\"status\":\"Connected\",\"discoveryStatus\":\"Browsing\","
            "\"deviceId\":\"0f8fad5b-d9cb-469f-a165-70867728950e\",\"computerName\":\"desk\","
            "\"version\":\"0.7.0\",\"logDirectory\":\"/data/LumaroRemote/Logs\","
            "\"hostEnabled\":false,\"includeAudio\":true,\"lowLatency\":true,\"busy\":true,"
            "\"streaming\":true,"
            "\"canControl\":true,\"audioActive\":true,\"audioStatus\":\"Audio streaming\","
            "\"beingRemotelyControlled\":false,\"listeningPort\":40123,\"queuedImages\":2,"
            "\"controlRttMs\":3.250000,\"updateAvailable\":false,\"automaticUpdates\":false,"
            "\"updateStatus\":\"WinSparkle initializing\",\"pairing\":null,\"devices\":["
            "{\"id\":\"Lumaro-b%2\",\"name\":\"Beta \\\"B\\\"\",\"deviceId\":\"id-b\"},"
            "{\"id\":\"Lumaro-c%3\",\"name\":\"Gamma\",\"deviceId\":\"id-c\"}]}");

  run(LMR_COMMAND_DISCONNECT, "", false);
  // Waits for the Viewer session to end before Host mode is turned on and an incoming connection
  // is queued as session 1.
  ASSERT_TRUE(eventually([&] { return status().role == SessionRole::None; }));
  run(LMR_COMMAND_SET_HOST_MODE, "", true);
  starter_->queueHostConnection();
  ASSERT_NE(waitForSession(1), nullptr);
  const std::string host = buildStatusSnapshot(instance_);
  // With the same hook values, the Viewer document above shows beingRemotelyControlled false and
  // the Host one true.
  EXPECT_NE(host.find("{\"status\":\"Sharing desktop\","), std::string::npos) << host;
  EXPECT_NE(host.find(",\"beingRemotelyControlled\":true,"), std::string::npos) << host;
}

TEST_F(NativeCommandTest, RoundTripTimeThatIsNotANumberIsNeverWrittenAsOne) {
  starter_->sessionStatus = [](ServiceStatus& s) { s.streaming = true; };
  startService();
  run(LMR_COMMAND_CONNECT, "Lumaro-b%2", false);
  const auto viewer = waitForSession(0);
  ASSERT_NE(viewer, nullptr);
  // NaN and both infinities each come out as 0.000000, so the document never holds a value JSON
  // cannot express.
  for (const double rtt :
       {std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity(),
        -std::numeric_limits<double>::infinity()}) {
    SCOPED_TRACE(rtt);
    viewer->setLive(nullptr, 0, rtt);
    const std::string doc = buildStatusSnapshot(instance_);
    EXPECT_NE(doc.find(",\"controlRttMs\":0.000000,"), std::string::npos) << doc;
  }
}

// Without startService the instance has no service: every listed command returns without throwing,
// even a connect to an id no list holds.
TEST_F(NativeCommandTest, WithoutAServiceCommandsDoNothingAndTheDocumentIsTheDefault) {
  for (int command : {LMR_COMMAND_SET_HOST_MODE, LMR_COMMAND_CONNECT, LMR_COMMAND_DISCONNECT,
                      LMR_COMMAND_ANSWER_PAIRING, LMR_COMMAND_CHECK_FOR_UPDATES,
                      LMR_COMMAND_SET_AUTOMATIC_UPDATES, LMR_COMMAND_STOP_HOSTING_AND_DISCONNECT,
                      LMR_COMMAND_SET_LOW_LATENCY}) {
    SCOPED_TRACE(command);
    EXPECT_EQ(errorOf([&] { run(command, "Lumaro-x%9", true); }), "(no error)");
  }
  const std::string doc = buildStatusSnapshot(instance_);
  // The document falls back to status Starting, an empty discovery text, port 0, a zero round
  // trip, no pairing and an empty device list.
  EXPECT_EQ(doc.rfind("{\"status\":\"Starting\",\"discoveryStatus\":\"\",\"deviceId\":", 0), 0u);
  EXPECT_NE(doc.find(",\"listeningPort\":0,\"queuedImages\":0,\"controlRttMs\":0.000000,"),
            std::string::npos)
      << doc;
  EXPECT_TRUE(doc.ends_with("\"pairing\":null,\"devices\":[]}")) << doc;
}

}  // namespace
}  // namespace lumaro::remote
