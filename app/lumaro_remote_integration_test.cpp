// The real lumaro-remote program as people run it: its command line, and two devices of
// the network test bed, each with its own avahi-daemon and system bus, data directory and
// Xvfb, where `host` and `connect` pair through their terminals and Ctrl-C ends the session.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <png.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <clocale>
#include <filesystem>
#include <fstream>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "testing/avahi_testbed.h"
#include "testing/eventually.h"
#include "testing/netns_fixture.h"
#include "testing/root.h"
#include "testing/temp_directory.h"
#include "testing/terminal_program.h"
#include "testing/xvfb_fixture.h"
#include "wire/json_reader.h"

// Last: Xlib's macros (None, Status, ...) would break the headers above.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

extern char** environ;

namespace lumaro::remote::app {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using lumaro::remote::testing::AvahiDaemons;
using lumaro::remote::testing::NetnsTestBed;
using lumaro::remote::testing::TempDirectory;
using lumaro::remote::testing::TerminalProgram;
using lumaro::remote::testing::XvfbFixture;
using Device = NetnsTestBed::Device;

// Under the sanitizers on a loaded machine the first announcement and probe take tens of
// seconds; the discovery schedule itself takes a few.
constexpr int kDiscoverySeconds = 90;

std::string readFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

struct ProgramRun {
  int status = -1;  // exit status, or -1 when it did not exit normally
  std::string out, err;
};

// Runs a program to its end with stdout and stderr kept apart.
ProgramRun runProgram(const std::vector<std::string>& argv) {
  TempDirectory scratch("lumaro-remote-run");
  const std::string out = (scratch.path() / "out").string();
  const std::string err = (scratch.path() / "err").string();
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, out.c_str(), O_WRONLY | O_CREAT, 0600);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, err.c_str(), O_WRONLY | O_CREAT, 0600);
  std::vector<char*> args;
  for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);
  pid_t pid = -1;
  const int spawned = ::posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ProgramRun run;
  if (spawned != 0) {
    run.err = "cannot start " + argv[0];
    return run;
  }
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  run.out = readFile(out);
  run.err = readFile(err);
  return run;
}

// The program with an environment of its own data directory and no system bus at all,
// so that nothing it starts talks to the machine's real bus. No session bus either:
// where none runs, libdbus would launch one for the Viewer's window, and its
// dbus-launch would stay behind in the program's process group.
std::vector<std::string> program(const fs::path& dataHome, std::vector<std::string> args) {
  std::vector<std::string> argv = {
      "env", "XDG_DATA_HOME=" + dataHome.string(),
      "DBUS_SYSTEM_BUS_ADDRESS=unix:path=" + (dataHome / "no-bus").string(),
      "DBUS_SESSION_BUS_ADDRESS=disabled:", LUMARO_REMOTE_PROGRAM};
  argv.insert(argv.end(), args.begin(), args.end());
  return argv;
}

TEST(LumaroRemoteProgram, HelpAndVersionGoToStdoutAndBadArgumentsGiveUsageAndExit2) {
  TempDirectory data("lumaro-remote-data");
  const ProgramRun help = runProgram(program(data.path(), {"--help"}));
  EXPECT_EQ(help.status, 0);
  EXPECT_EQ(help.out.rfind("usage: lumaro-remote COMMAND", 0), 0u) << help.out;
  EXPECT_EQ(help.err, "");

  // The window's keys are part of the help.
  EXPECT_NE(help.out.find("Alt+Shift+F12"), std::string::npos) << help.out;
  // A command's own help, also where the rest of its line would be wrong.
  for (const std::string command : {"list", "connect", "host", "settings"}) {
    const ProgramRun own = runProgram(program(data.path(), {command, "--help"}));
    EXPECT_EQ(own.status, 0) << command << own.err;
    EXPECT_EQ(own.out.rfind("usage: lumaro-remote " + command + " ", 0), 0u) << own.out;
    EXPECT_EQ(own.err, "");
  }

  const ProgramRun version = runProgram(program(data.path(), {"--version"}));
  EXPECT_EQ(version.status, 0);
  EXPECT_EQ(version.out, "lumaro-remote " LUMARO_VERSION " (core interface 1)\n");

  const std::pair<std::vector<std::string>, std::string> bad[] = {
      {{}, "missing command"},
      {{"connect"}, "connect needs a device name or id"},
      {{"list", "--wait", "soon"}, "--wait needs a number of seconds from 0 to 3600"},
      {{"settings", "--audio", "loud"}, "--audio needs on or off"},
  };
  for (const auto& [args, error] : bad) {
    const ProgramRun run = runProgram(program(data.path(), args));
    EXPECT_EQ(run.status, 2);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err.rfind("lumaro-remote: " + error + "\nusage: lumaro-remote COMMAND", 0), 0u)
        << run.err;
  }
  // None of them opened the core: no data directory was made.
  EXPECT_FALSE(fs::exists(data.path() / "LumaroRemote"));
}

TEST(LumaroRemoteProgram, SettingsChangesTheAudioPreferenceAndStatusShowsTheIndentedDocument) {
  TempDirectory data("lumaro-remote-data");
  const ProgramRun on = runProgram(program(data.path(), {"settings", "--audio", "on"}));
  ASSERT_EQ(on.status, 0) << on.err;
  const std::string settings = readFile(data.path() / "LumaroRemote" / "settings-v1.ini");
  EXPECT_NE(settings.find("includeAudio=1"), std::string::npos) << settings;
  const std::string deviceId = settings.substr(settings.find("deviceId=") + 9, 36);
  EXPECT_EQ(
      on.out.rfind(
          "deviceId      " + deviceId + "\nincludeAudio  on\nlowLatency    off\nlogDirectory  ", 0),
      0u)
      << on.out;

  const ProgramRun off =
      runProgram(program(data.path(), {"settings", "--audio", "off", "--low-latency", "on"}));
  EXPECT_NE(off.out.find("includeAudio  off\nlowLatency    on\n"), std::string::npos) << off.out;
  // The low-latency preference has a file of its own; the settings file keeps its keys.
  EXPECT_EQ(readFile(data.path() / "LumaroRemote" / "viewer-latency-v1.ini"), "LowLatency=1\n");
  EXPECT_EQ(readFile(data.path() / "LumaroRemote" / "settings-v1.ini").find("atency"),
            std::string::npos);
  const ProgramRun shown = runProgram(program(data.path(), {"settings"}));
  EXPECT_NE(shown.out.find("includeAudio  off\nlowLatency    on\n"), std::string::npos)
      << shown.out;

  const ProgramRun status = runProgram(program(data.path(), {"status"}));
  ASSERT_EQ(status.status, 0) << status.err;
  EXPECT_EQ(status.out.rfind("{\n  \"status\": \"", 0), 0u) << status.out;
  const wire::JsonValue document = wire::parseJson(status.out);
  EXPECT_EQ(document.member("deviceId").asString(64), deviceId);
  EXPECT_FALSE(document.member("includeAudio").asBool());
  EXPECT_TRUE(document.member("lowLatency").asBool());
}

TEST(LumaroRemoteProgram, ALibraryFailureIsReportedOnStderrWithExit1) {
  TempDirectory data("lumaro-remote-data");
  // A damaged settings file is never overwritten: opening the core fails.
  fs::create_directories(data.path() / "LumaroRemote");
  std::ofstream(data.path() / "LumaroRemote" / "settings-v1.ini") << "schema=7\n";
  const ProgramRun run = runProgram(program(data.path(), {"status"}));
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.out, "");
  // The design's text, then which file and how to repair it.
  const fs::path file = data.path() / "LumaroRemote" / "settings-v1.ini";
  EXPECT_EQ(run.err.rfind("lumaro-remote: Settings/identity damaged; explicit reset required: " +
                              file.string() + " (move it away",
                          0),
            0u)
      << run.err;
  EXPECT_EQ(readFile(file), "schema=7\n");
}

TEST(LumaroRemoteProgram, ASmokeRunLeavesNoFolderBehind) {
  TempDirectory scratch("lumaro-remote-smoke");
  const ProgramRun run =
      runProgram({"env", "TMPDIR=" + scratch.path().string(), LUMARO_REMOTE_PROGRAM, "--smoke"});
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_NE(run.out.find("Smoke run passed"), std::string::npos) << run.out;
  for (const auto& entry : fs::directory_iterator(scratch.path())) {
    ADD_FAILURE() << "left behind: " << entry.path();
  }
}

// Without a system bus there is no DNS-SD service: what cannot be found says why.
TEST(LumaroRemoteProgram, ADiscoveryFailureIsShownInsteadOfAnEmptyList) {
  TempDirectory data("lumaro-remote-data");
  const ProgramRun table = runProgram(program(data.path(), {"list", "--wait", "0"}));
  EXPECT_EQ(table.status, 1);
  EXPECT_EQ(table.out, "");
  EXPECT_EQ(table.err.rfind("lumaro-remote: DNS-SD service unavailable: ", 0), 0u) << table.err;

  const ProgramRun json = runProgram(program(data.path(), {"list", "--json", "--wait", "0"}));
  EXPECT_EQ(json.status, 1);
  EXPECT_EQ(json.out, "{\"devices\":[]}\n");
  EXPECT_EQ(json.err, table.err);

  // The Host shows it beside its state; SIGHUP (its terminal gone) ends it cleanly. Host
  // mode needs a display to share.
  if (!XvfbFixture::available()) GTEST_SKIP() << "Xvfb is not installed";
  const XvfbFixture display(320, 240);
  TerminalProgram host(program(data.path(), {"host"}));
  ASSERT_TRUE(host.waitFor("Ready | DNS-SD service unavailable: ", 60s)) << host.output();
  ASSERT_EQ(::kill(host.pid(), SIGHUP), 0);
  const auto ended = host.waitExit(30s);
  ASSERT_TRUE(ended) << host.output();
  EXPECT_TRUE(WIFEXITED(*ended) && WEXITSTATUS(*ended) == 0) << *ended << host.output();
  EXPECT_NE(host.output().find("Stopped hosting."), std::string::npos) << host.output();
}

TEST(LumaroRemoteProgram, ConnectEndsWithExit1WhenNothingMatchesAnd130WhenInterruptedWhileLooking) {
  TempDirectory data("lumaro-remote-data");
  const ProgramRun missing =
      runProgram(program(data.path(), {"connect", "nowhere", "--wait", "0"}));
  EXPECT_EQ(missing.status, 1);
  EXPECT_EQ(missing.err.rfind("lumaro-remote: no device matching 'nowhere' was found "
                              "(DNS-SD service unavailable: ",
                              0),
            0u)
      << missing.err;

  TerminalProgram looking(program(data.path(), {"connect", "nowhere", "--wait", "600"}));
  ASSERT_TRUE(looking.waitFor("Looking for 'nowhere' (up to 600 s)", 30s)) << looking.output();
  looking.type("\x03");
  const auto ended = looking.waitExit(30s);
  ASSERT_TRUE(ended) << looking.output();
  EXPECT_TRUE(WIFEXITED(*ended) && WEXITSTATUS(*ended) == 130) << *ended << looking.output();
}

// The WM_NAME of each top-level window on a display that has one, as UTF-8: the title a
// window manager without _NET_WM_NAME support shows, in the encoding the program's locale
// gave it (read here in a UTF-8 locale, whatever the test's own).
std::vector<std::string> windowNames(const std::string& displayName) {
  std::vector<std::string> names;
  Display* display = XOpenDisplay(displayName.c_str());
  if (display == nullptr) return names;
  const std::string locale = std::setlocale(LC_CTYPE, nullptr);
  std::setlocale(LC_CTYPE, "C.UTF-8");
  Window root = 0, parent = 0;
  Window* children = nullptr;
  unsigned count = 0;
  if (XQueryTree(display, DefaultRootWindow(display), &root, &parent, &children, &count) != 0) {
    for (unsigned i = 0; i < count; ++i) {
      XTextProperty property{};
      if (XGetWMName(display, children[i], &property) == 0 || property.value == nullptr) continue;
      char** list = nullptr;
      int items = 0;
      if (Xutf8TextPropertyToTextList(display, &property, &list, &items) == Success && items > 0) {
        names.emplace_back(list[0]);
      }
      if (list != nullptr) XFreeStringList(list);
      XFree(property.value);
    }
    if (children != nullptr) XFree(children);
  }
  std::setlocale(LC_CTYPE, locale.c_str());
  XCloseDisplay(display);
  return names;
}

// Two devices of the bed with their own daemons and displays; the program runs in each.
class TwoDevicesOnTheCommandLine : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!lumaro::remote::testing::runningAsRoot()) GTEST_SKIP() << "the test bed needs root";
    if (!XvfbFixture::available()) GTEST_SKIP() << "Xvfb is not installed";
    bed_ = std::make_unique<NetnsTestBed>();
    daemons_ = std::make_unique<AvahiDaemons>(*bed_);
    hostDisplay_ = std::make_unique<XvfbFixture>(640, 360);
    viewerDisplay_ = std::make_unique<XvfbFixture>(640, 360);
    hostDisplay_->fillRect(0, 0, 640, 360, 0x2040E0);
  }

  // The program inside a device, on that device's own bus, data directory and display.
  std::vector<std::string> inDevice(Device device, std::vector<std::string> args) const {
    const fs::path data = (device == Device::A ? hostData_ : viewerData_).path();
    const XvfbFixture& display = device == Device::A ? *hostDisplay_ : *viewerDisplay_;
    std::vector<std::string> command = {
        "env", "XDG_DATA_HOME=" + data.string(), "DISPLAY=" + display.display(),
        // A user's UTF-8 locale, which the program takes for the window's title.
        "LC_ALL=C.UTF-8", "DBUS_SESSION_BUS_ADDRESS=disabled:", LUMARO_REMOTE_PROGRAM};
    command.insert(command.end(), args.begin(), args.end());
    return daemons_->inDevice(device, command);
  }

  std::string hostDeviceId() const {
    const std::string settings = readFile(hostData_.path() / "LumaroRemote" / "settings-v1.ini");
    const auto at = settings.find("deviceId=");
    return at == std::string::npos ? std::string() : settings.substr(at + 9, 36);
  }

  static std::string computerName() {
    char name[256] = {};
    return ::gethostname(name, sizeof name - 1) == 0 ? name : "Linux PC";
  }

  std::unique_ptr<NetnsTestBed> bed_;
  std::unique_ptr<AvahiDaemons> daemons_;
  std::unique_ptr<XvfbFixture> hostDisplay_;
  std::unique_ptr<XvfbFixture> viewerDisplay_;
  TempDirectory hostData_{"lumaro-remote-a"};
  TempDirectory viewerData_{"lumaro-remote-b"};
};

// Both sides show the same code in their question; returns it.
std::string codeIn(const std::string& output, std::size_t from) {
  const auto at = output.find(", code ", from);
  return at == std::string::npos ? std::string() : output.substr(at + 7, 6);
}

TEST_F(TwoDevicesOnTheCommandLine,
       ADeclinedPairingFailsConnectAndEitherUsersEndIsAnEndingOnBothSides) {
  TerminalProgram host(inDevice(Device::A, {"host"}));
  ASSERT_TRUE(host.waitFor("waiting for a Viewer", 30s)) << host.output();

  // Both devices carry the machine's name; the Viewer never lists itself, so a prefix of
  // it names the Host.
  const std::string name = computerName();
  const std::string prefix = name.substr(0, std::max<std::size_t>(1, name.size() / 2));
  const std::vector<std::string> connect = inDevice(
      Device::B, {"connect", prefix, "--no-audio", "--wait", std::to_string(kDiscoverySeconds)});
  const auto discovery = std::chrono::seconds(kDiscoverySeconds + 30);

  // First the Host's user declines: the Viewer's session ends by that failure, exit 1.
  std::size_t hostSeen = 0;
  {
    TerminalProgram viewer(connect);
    ASSERT_TRUE(viewer.waitFor("Accept? [y/N]", discovery)) << viewer.output();
    const auto asked = host.waitFor("Accept? [y/N]", 30s);
    ASSERT_TRUE(asked) << host.output();
    EXPECT_EQ(codeIn(host.output(), 0), codeIn(viewer.output(), 0));
    EXPECT_NE(host.output().find("Pairing request from " + name), std::string::npos);
    host.type("n\n");
    viewer.type("y\n");
    const auto ended = viewer.waitExit(30s);
    ASSERT_TRUE(ended) << viewer.output();
    EXPECT_TRUE(WIFEXITED(*ended) && WEXITSTATUS(*ended) == 1) << *ended << viewer.output();
    EXPECT_NE(viewer.output().find("Session ended: Pairing declined or timed out"),
              std::string::npos)
        << viewer.output();
    const auto idle = host.waitFor("waiting for a Viewer", 30s, *asked);
    ASSERT_TRUE(idle) << host.output();
    hostSeen = *idle;
  }

  // Then both accept and the session runs until Ctrl-C at the Viewer's terminal.
  TerminalProgram viewer(connect);
  ASSERT_TRUE(viewer.waitFor("Accept? [y/N]", discovery)) << viewer.output();
  const auto asked = host.waitFor("Accept? [y/N]", 30s, hostSeen);
  ASSERT_TRUE(asked) << host.output();
  EXPECT_EQ(codeIn(host.output(), hostSeen), codeIn(viewer.output(), 0));
  viewer.type("y\n");
  host.type("yes\n");

  ASSERT_TRUE(viewer.waitFor("Connected | round trip", 30s)) << viewer.output();
  const auto sharing = host.waitFor("Sharing desktop | peer " + name, 30s, *asked);
  ASSERT_TRUE(sharing) << host.output();

  viewer.type("\x03");
  const auto ended = viewer.waitExit(30s);
  ASSERT_TRUE(ended) << viewer.output();
  EXPECT_TRUE(WIFEXITED(*ended) && WEXITSTATUS(*ended) == 0) << *ended << viewer.output();
  EXPECT_NE(viewer.output().find("Session ended: Disconnected"), std::string::npos)
      << viewer.output();
  // Nothing of the program's process group is left.
  EXPECT_EQ(::kill(-viewer.pid(), 0), -1);
  EXPECT_EQ(errno, ESRCH);
  ASSERT_TRUE(host.waitFor("waiting for a Viewer", 30s, *sharing)) << host.output();
  // --no-audio held for those runs only: the settings file still has the default.
  EXPECT_NE(readFile(viewerData_.path() / "LumaroRemote" / "settings-v1.ini").find("includeAudio="),
            std::string::npos);

  // The idle Host is listed again, on the Viewer's links of the bed.
  const ProgramRun list = runProgram(inDevice(Device::B, {"list", "--json", "--wait", "8"}));
  ASSERT_EQ(list.status, 0) << list.err;
  const wire::JsonValue listed = wire::parseJson(list.out);
  const std::string hostId = hostDeviceId();
  std::vector<std::string> interfaces;
  for (const wire::JsonValue& device : listed.member("devices").items) {
    if (device.member("deviceId").asString(64) != hostId) continue;
    EXPECT_EQ(device.member("name").asString(256), name);
    interfaces.push_back(device.member("interface").asString(64));
    EXPECT_EQ(device.member("link").asString(16), "unknown");  // veth: neither kind
  }
  ASSERT_FALSE(interfaces.empty()) << list.out;
  for (const std::string& interface : interfaces) {
    EXPECT_TRUE(interface == "vethB0" || interface == "vethB1") << interface;
  }

  // The Host's user ends the next session (paired now: no question): the Viewer reads
  // it as an ending, not as a failure.
  TerminalProgram again(connect);
  ASSERT_TRUE(again.waitFor("Connected | round trip", discovery)) << again.output();
  // The Viewer window's title reaches the window manager intact.
  const std::string title = "Remote desktop \u2014 F11 full screen \u00b7 Alt+Shift+F12 disconnect";
  std::vector<std::string> names;
  EXPECT_TRUE(lumaro::remote::testing::eventually(
      [&] {
        names = windowNames(viewerDisplay_->display());
        return std::find(names.begin(), names.end(), title) != names.end();
      },
      30s))
      << ::testing::PrintToString(names);
  host.type("\x03");
  const auto hostEnded = host.waitExit(30s);
  ASSERT_TRUE(hostEnded) << host.output();
  EXPECT_TRUE(WIFEXITED(*hostEnded) && WEXITSTATUS(*hostEnded) == 0) << *hostEnded;
  EXPECT_NE(host.output().find("Stopped hosting."), std::string::npos);
  const auto viewerEnded = again.waitExit(30s);
  ASSERT_TRUE(viewerEnded) << again.output();
  EXPECT_TRUE(WIFEXITED(*viewerEnded) && WEXITSTATUS(*viewerEnded) == 0)
      << *viewerEnded << again.output();
  EXPECT_NE(again.output().find("Session ended: Disconnected by remote device"), std::string::npos)
      << again.output();
}

// The colours of the bars on the demo's Host desktop.
constexpr std::uint32_t kDemoBars[] = {0xC0C0C0, 0xC0C000, 0x00C0C0, 0x00C000,
                                       0xC000C0, 0xC00000, 0x0000C0};

// The bar colours found along the row a quarter down a PNG (above the demo's clock).
std::set<std::uint32_t> barColoursOf(const fs::path& file) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  if (png_image_begin_read_from_file(&image, file.c_str()) == 0) return {};
  image.format = PNG_FORMAT_RGB;
  std::vector<std::uint8_t> pixels(PNG_IMAGE_SIZE(image));
  if (png_image_finish_read(&image, nullptr, pixels.data(), 0, nullptr) == 0) return {};
  std::set<std::uint32_t> found;
  const std::size_t row = image.height / 4;
  for (std::size_t x = 0; x < image.width; ++x) {
    const std::uint8_t* p = &pixels[(row * image.width + x) * 3];
    for (const std::uint32_t bar : kDemoBars) {
      const auto near = [](int a, int b) { return std::abs(a - b) <= 24; };
      if (near(p[0], int(bar >> 16)) && near(p[1], int((bar >> 8) & 0xFF)) &&
          near(p[2], int(bar & 0xFF))) {
        found.insert(bar);
      }
    }
  }
  return found;
}

TEST(LumaroRemoteProgram, TheDemoShowsTheHostsDesktopInTheViewersWindowAndCleansUp) {
  if (!lumaro::remote::testing::runningAsRoot()) GTEST_SKIP() << "the demo needs root";
  if (!XvfbFixture::available()) GTEST_SKIP() << "Xvfb is not installed";
  TempDirectory scratch("lumaro-demo-test");
  const fs::path screenshot = scratch.path() / "viewer.png";
  // No display of the test's own: the Viewer's window goes to the demo's private Xvfb.
  const ProgramRun run = runProgram({"env", "-u", "DISPLAY", "TMPDIR=" + scratch.path().string(),
                                     LUMARO_REMOTE_PROGRAM, "demo", "--seconds", "12",
                                     "--screenshot", screenshot.string()});
  ASSERT_EQ(run.status, 0) << run.out << run.err;
  EXPECT_NE(run.out.find("viewer: Connected"), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("Viewer progress: renderer="), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("screenshot of the Viewer's display: " + screenshot.string()),
            std::string::npos)
      << run.out;
  // The Viewer's window shows the Host's sliding bars (all but the dark one at the edge).
  EXPECT_GE(barColoursOf(screenshot).size(), 5u) << run.out;
  // Nothing of the two devices is left behind: their run folders under TMPDIR are gone.
  for (const auto& entry : fs::directory_iterator(scratch.path())) {
    EXPECT_EQ(entry.path(), screenshot) << "left behind: " << entry.path();
  }
}

}  // namespace
}  // namespace lumaro::remote::app
