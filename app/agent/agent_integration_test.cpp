// The agent as the user unit runs it: in a device of the network test bed with standard
// input /dev/null, Host mode on, on a session bus of its own where a desktop
// notification server answers the pairing question. The Viewer is the standalone
// program in the other device.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <systemd/sd-bus.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "testing/avahi_testbed.h"
#include "testing/child_process.h"
#include "testing/fake_notification_server.h"
#include "testing/netns_fixture.h"
#include "testing/root.h"
#include "testing/temp_directory.h"
#include "testing/terminal_program.h"
#include "testing/xvfb_fixture.h"

namespace lumaro::remote::app {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using lumaro::remote::testing::AvahiDaemons;
using lumaro::remote::testing::ChildProcess;
using lumaro::remote::testing::FakeNotificationServer;
using lumaro::remote::testing::NetnsTestBed;
using lumaro::remote::testing::TempDirectory;
using lumaro::remote::testing::TerminalProgram;
using lumaro::remote::testing::XvfbFixture;
using Device = NetnsTestBed::Device;

constexpr int kDiscoverySeconds = 90;

std::string computerName() {
  char name[256] = {};
  return ::gethostname(name, sizeof name - 1) == 0 ? name : "Linux PC";
}

// The six digits after "Code: " or ", code " in a text.
std::string codeAfter(const std::string& text, const std::string& marker) {
  const auto at = text.find(marker);
  return at == std::string::npos ? std::string() : text.substr(at + marker.size(), 6);
}

struct ProgramResult {
  int status = -1;
  std::string output;
};

// Runs to the end (stdin /dev/null, stdout and stderr together).
ProgramResult runToEnd(std::vector<std::string> argv) {
  std::vector<std::string> line = {"sh", "-c", "exec \"$@\" </dev/null", "sh"};
  line.insert(line.end(), argv.begin(), argv.end());
  ChildProcess child(line);
  ProgramResult run;
  const auto status = child.waitExit(120s);
  run.output = child.output();
  if (status && WIFEXITED(*status)) run.status = WEXITSTATUS(*status);
  return run;
}

// The members an introspection names: "property NAME TYPE" and "method NAME" lines of
// the com.lumaro.Remote1 interface, in order.
std::vector<std::string> membersOf(const std::string& xml) {
  std::vector<std::string> members;
  auto at = xml.find("<interface name=\"com.lumaro.Remote1\">");
  const auto end = xml.find("</interface>", at);
  const auto value = [&](std::size_t from, const std::string& attribute) {
    const auto start = xml.find(attribute + "=\"", from) + attribute.size() + 2;
    return xml.substr(start, xml.find('"', start) - start);
  };
  while (at != std::string::npos && at < end) {
    const auto property = xml.find("<property ", at);
    const auto method = xml.find("<method ", at);
    const auto next = std::min(property, method);
    if (next >= end) break;
    members.push_back(next == property
                          ? "property " + value(next, "name") + " " + value(next, "type")
                          : "method " + value(next, "name"));
    at = next + 1;
  }
  return members;
}

// What the running agent says of its interface.
std::string introspectAgent(const std::string& address) {
  sd_bus* bus = nullptr;
  std::string xml;
  if (sd_bus_new(&bus) >= 0 && sd_bus_set_address(bus, address.c_str()) >= 0 &&
      sd_bus_set_bus_client(bus, 1) >= 0 && sd_bus_start(bus) >= 0) {
    sd_bus_error error{};
    sd_bus_message* reply = nullptr;
    const char* text = nullptr;
    if (sd_bus_call_method(bus, "com.lumaro.Remote1", "/com/lumaro/Remote1",
                           "org.freedesktop.DBus.Introspectable", "Introspect", &error, &reply,
                           "") >= 0 &&
        sd_bus_message_read(reply, "s", &text) >= 0) {
      xml = text;
    }
    sd_bus_message_unref(reply);
    sd_bus_error_free(&error);
  }
  sd_bus_flush_close_unref(bus);
  return xml;
}

class AgentOnTheTestBed : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!lumaro::remote::testing::runningAsRoot()) GTEST_SKIP() << "the test bed needs root";
    if (!XvfbFixture::available()) GTEST_SKIP() << "Xvfb is not installed";
    bed_ = std::make_unique<NetnsTestBed>();
    daemons_ = std::make_unique<AvahiDaemons>(*bed_);
    hostDisplay_ = std::make_unique<XvfbFixture>(640, 360);
    viewerDisplay_ = std::make_unique<XvfbFixture>(640, 360);
    sessionBus_ = std::make_unique<FakeNotificationServer>();
  }

  // The program in the Host's device, on its data directory, display and session bus.
  std::vector<std::string> onHost(std::vector<std::string> args) const {
    std::vector<std::string> command = {
        "env", "XDG_DATA_HOME=" + hostData_.path().string(), "DISPLAY=" + hostDisplay_->display(),
        "DBUS_SESSION_BUS_ADDRESS=" + sessionBus_->address(), LUMARO_REMOTE_PROGRAM};
    command.insert(command.end(), args.begin(), args.end());
    return daemons_->inDevice(Device::A, command);
  }

  // The standalone program in the Viewer's device, without a session bus.
  std::vector<std::string> onViewer(std::vector<std::string> args) const {
    std::vector<std::string> command = {
        "env", "XDG_DATA_HOME=" + viewerData_.path().string(),
        "DISPLAY=" + viewerDisplay_->display(),
        "DBUS_SESSION_BUS_ADDRESS=disabled:", LUMARO_REMOTE_PROGRAM};
    command.insert(command.end(), args.begin(), args.end());
    return daemons_->inDevice(Device::B, command);
  }

  // The agent as the user unit starts it: standard input /dev/null.
  std::unique_ptr<ChildProcess> startAgent() {
    std::vector<std::string> line = {"sh", "-c", "exec \"$@\" </dev/null", "sh"};
    const std::vector<std::string> agent = onHost({"agent", "--host"});
    line.insert(line.end(), agent.begin(), agent.end());
    auto process = std::make_unique<ChildProcess>(line);
    if (!process->waitForOutput("Status: Ready", 60s)) {
      ADD_FAILURE() << "the agent did not become ready: " << process->output();
    }
    return process;
  }

  std::unique_ptr<NetnsTestBed> bed_;
  std::unique_ptr<AvahiDaemons> daemons_;
  std::unique_ptr<XvfbFixture> hostDisplay_;
  std::unique_ptr<XvfbFixture> viewerDisplay_;
  std::unique_ptr<FakeNotificationServer> sessionBus_;
  TempDirectory hostData_{"lumaro-agent-a"};
  TempDirectory viewerData_{"lumaro-agent-b"};
};

TEST_F(AgentOnTheTestBed, TheDesktopNotificationPairsAndStatusShowsTheSessionThroughTheBus) {
  sessionBus_->serve("accept");
  const auto agent = startAgent();

  // The introspection the package installs is the agent's own.
  std::ifstream file(fs::path(LUMARO_SOURCE_DIR) / "packaging" / "com.lumaro.Remote1.xml");
  const std::string installed{std::istreambuf_iterator<char>(file),
                              std::istreambuf_iterator<char>()};
  const std::vector<std::string> served = membersOf(introspectAgent(sessionBus_->address()));
  EXPECT_EQ(served.size(), 40u);
  EXPECT_EQ(membersOf(installed), served);

  const std::string name = computerName();
  TerminalProgram viewer(
      onViewer({"connect", name.substr(0, std::max<std::size_t>(1, name.size() / 2)), "--no-audio",
                "--wait", std::to_string(kDiscoverySeconds)}));
  ASSERT_TRUE(viewer.waitFor("Accept? [y/N]", std::chrono::seconds(kDiscoverySeconds + 30)))
      << viewer.output();
  const auto shown = sessionBus_->waitForShown(30s);
  ASSERT_TRUE(shown) << agent->output();
  EXPECT_NE(shown->body.find(name + " asks to pair"), std::string::npos) << shown->body;
  EXPECT_EQ(codeAfter(shown->body, "Code: "), codeAfter(viewer.output(), ", code "))
      << shown->body << viewer.output();
  EXPECT_EQ(shown->actions, (std::vector<std::string>{"accept", "Accept", "decline", "Decline"}));
  viewer.type("y\n");
  ASSERT_TRUE(viewer.waitFor("Connected | round trip", 60s)) << viewer.output() << agent->output();

  // status reaches the agent's instance: the running Host, its port, the peer.
  const ProgramResult status = runToEnd(onHost({"status"}));
  EXPECT_EQ(status.status, 0) << status.output;
  EXPECT_NE(status.output.find("Host mode: on, Sharing desktop, listening on port "),
            std::string::npos)
      << status.output;
  EXPECT_NE(status.output.find("Session: " + name + ", "), std::string::npos) << status.output;
  EXPECT_NE(status.output.find("\"hostEnabled\": true"), std::string::npos) << status.output;

  // A second agent of the same user is refused by the data directory's lock.
  const ProgramResult second = runToEnd(onHost({"agent"}));
  EXPECT_EQ(second.status, 1) << second.output;
  EXPECT_NE(second.output.find("Lumaro Remote is already running for the data directory " +
                               (hostData_.path() / "LumaroRemote").string()),
            std::string::npos)
      << second.output;

  // Another user on the same bus is refused by the agent.
  std::vector<std::string> asNobody = {"setpriv", "--reuid=65534", "--regid=65534",
                                       "--clear-groups"};
  const std::vector<std::string> status2 = onHost({"status"});
  // Past "ip netns exec NAME": the namespace is entered as root, the program runs as
  // the other user.
  std::vector<std::string> other(status2.begin(), status2.begin() + 4);
  other.insert(other.end(), asNobody.begin(), asNobody.end());
  other.insert(other.end(), status2.begin() + 4, status2.end());
  const ProgramResult refused = runToEnd(other);
  EXPECT_EQ(refused.status, 1) << refused.output;
  EXPECT_NE(refused.output.find("The Lumaro Remote agent answers only the user who runs it"),
            std::string::npos)
      << refused.output;

  viewer.type("\x03");
  ASSERT_TRUE(viewer.waitExit(30s)) << viewer.output();

  // SIGTERM, as systemd stops the unit, closes the instance and ends with 0.
  ::kill(agent->pid(), SIGTERM);
  const auto ended = agent->waitExit(30s);
  ASSERT_TRUE(ended) << agent->output();
  EXPECT_TRUE(WIFEXITED(*ended) && WEXITSTATUS(*ended) == 0) << *ended << agent->output();
  EXPECT_NE(agent->output().find("Lumaro Remote agent stopped"), std::string::npos);
}

// Without a notification server the question waits for a front end: `pairing accept`
// answers it through the bus.
TEST_F(AgentOnTheTestBed, WithoutANotificationServerPairingAcceptAnswersTheQuestion) {
  const auto agent = startAgent();
  const std::string name = computerName();
  TerminalProgram viewer(
      onViewer({"connect", name.substr(0, std::max<std::size_t>(1, name.size() / 2)), "--no-audio",
                "--wait", std::to_string(kDiscoverySeconds)}));
  ASSERT_TRUE(viewer.waitFor("Accept? [y/N]", std::chrono::seconds(kDiscoverySeconds + 30)))
      << viewer.output();
  ASSERT_TRUE(agent->waitForOutput("No desktop notification for the pairing question", 30s))
      << agent->output();
  viewer.type("y\n");
  const ProgramResult answer = runToEnd(onHost({"pairing", "accept"}));
  EXPECT_EQ(answer.status, 0) << answer.output;
  EXPECT_NE(answer.output.find("Accepted pairing with " + name + " (code " +
                               codeAfter(viewer.output(), ", code ") + ")"),
            std::string::npos)
      << answer.output << viewer.output();
  ASSERT_TRUE(viewer.waitFor("Connected | round trip", 60s)) << viewer.output() << agent->output();
  viewer.type("\x03");
  ASSERT_TRUE(viewer.waitExit(30s)) << viewer.output();
}

}  // namespace
}  // namespace lumaro::remote::app
