// The exported C interface, driven through the public header and the shared
// library only, the way the front end uses it.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "lumaro_remote_native.h"

namespace {

namespace fs = std::filesystem;

std::string lastError() { return lmr_error(); }

// The temporary folder as the library chooses it: TMPDIR when it is an absolute path.
fs::path temporaryRoot() {
  const char* tmp = std::getenv("TMPDIR");
  return (tmp != nullptr && tmp[0] == '/') ? fs::path(tmp) : fs::path("/tmp");
}

fs::path smokeDirectory() {
  return temporaryRoot() / ("LumaroRemoteWpf-smoke-" + std::to_string(::getpid()));
}

// Normal mode resolves the data directory from XDG_DATA_HOME; point it into the
// test's scratch folder so no real user data is touched, one per test process, since
// ctest runs the tests of this program side by side.
fs::path privateDataDirectory() {
  const fs::path xdg = temporaryRoot() / ("xdg-" + std::to_string(::getpid()));
  ::setenv("XDG_DATA_HOME", xdg.c_str(), 1);
  return xdg / "LumaroRemote";
}

std::string readFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

std::string snapshotOf(void* handle) {
  char* doc = lmr_snapshot(handle);
  EXPECT_NE(doc, nullptr) << lastError();
  std::string text = doc != nullptr ? doc : "";
  lmr_free(doc);
  return text;
}

class SmokeInstance : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::remove_all(smokeDirectory());
    handle_ = lmr_open(1);
    ASSERT_NE(handle_, nullptr) << lastError();
  }
  void TearDown() override {
    EXPECT_EQ(lmr_close(handle_), 1) << lastError();
    fs::remove_all(smokeDirectory());
  }
  void* handle_ = nullptr;
};

TEST(NativeInterface, VersionIsOne) { EXPECT_EQ(lmr_api_version(), 1); }

TEST(NativeInterface, NullHandleFailsEveryCallButClose) {
  EXPECT_EQ(lmr_close(nullptr), 1);
  EXPECT_EQ(lastError(), "");
  const struct {
    const char* name;
    int (*call)();
  } cases[] = {
      {"tick", [] { return lmr_tick(nullptr); }},
      {"command", [] { return lmr_command(nullptr, LMR_COMMAND_SET_HOST_MODE, nullptr, 1); }},
      {"close_viewer", [] { return lmr_close_viewer(nullptr); }},
      {"save_settings", [] { return lmr_save_settings(nullptr); }},
      {"start_updates", [] { return lmr_start_updates(nullptr, [](int) {}); }},
      {"update_pending", [] { return lmr_update_pending(nullptr); }},
      {"prepare_update", [] { return lmr_prepare_update(nullptr); }},
      {"decline_update", [] { return lmr_decline_update(nullptr); }},
      {"recover_update", [] { return lmr_recover_update(nullptr); }},
      {"cancel_updates", [] { return lmr_cancel_updates(nullptr); }},
      {"snapshot", [] { return lmr_snapshot(nullptr) == nullptr ? 0 : 1; }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.call(), 0);
    EXPECT_EQ(lastError(), "Native service is unavailable");
  }
  lmr_free(nullptr);
}

TEST(NativeInterface, ErrorTextBelongsToTheFailingThread) {
  EXPECT_EQ(lmr_tick(nullptr), 0);
  std::string otherThread = "unset";
  std::thread([&] { otherThread = lastError(); }).join();
  EXPECT_EQ(otherThread, "");
  EXPECT_EQ(lastError(), "Native service is unavailable");
}

// The Viewer window lives on the UI thread that ticks; the window calls from any other
// thread are refused instead of touching it.
TEST_F(SmokeInstance, WindowCallsFromASecondThreadAreRefused) {
  ASSERT_EQ(lmr_tick(handle_), 1) << lastError();
  struct Case {
    const char* name;
    int (*call)(void*);
  };
  for (const Case& c : {Case{"tick", lmr_tick}, Case{"close_viewer", lmr_close_viewer}}) {
    SCOPED_TRACE(c.name);
    int result = -1;
    std::string error;
    std::thread([&] {
      result = c.call(handle_);
      error = lastError();
    }).join();
    EXPECT_EQ(result, 0);
    EXPECT_EQ(error, "Native Viewer belongs to another UI thread");
  }
  EXPECT_EQ(lmr_tick(handle_), 1) << lastError();
  EXPECT_EQ(lmr_close_viewer(handle_), 1) << lastError();
}

TEST_F(SmokeInstance, SnapshotReportsNoServiceAndTheStoredIdentity) {
  const std::string doc = snapshotOf(handle_);
  EXPECT_EQ(lastError(), "");
  EXPECT_EQ(doc.rfind("{\"status\":\"Starting\",\"discoveryStatus\":\"\",\"deviceId\":\"", 0), 0u)
      << doc;
  EXPECT_TRUE(doc.ends_with("\"pairing\":null,\"devices\":[]}")) << doc;

  const std::string settings = readFile(smokeDirectory() / "settings-v1.ini");
  const std::string id = settings.substr(settings.find("deviceId=") + 9, 36);
  EXPECT_NE(doc.find("\"deviceId\":\"" + id + "\""), std::string::npos) << doc;
  EXPECT_NE(doc.find("\"logDirectory\":\"" + (smokeDirectory() / "Logs").string() + "\""),
            std::string::npos)
      << doc;
}

TEST_F(SmokeInstance, SmokeDirectoryIsPrivate) {
  struct stat info {};
  ASSERT_EQ(::lstat(smokeDirectory().c_str(), &info), 0);
  EXPECT_TRUE(S_ISDIR(info.st_mode));
  EXPECT_EQ(info.st_mode & 0777, 0700u);
}

// The numbers are the interface: a caller built against an older header sends the same.
static_assert(LMR_COMMAND_SET_HOST_MODE == 1 && LMR_COMMAND_CONNECT == 2 &&
              LMR_COMMAND_DISCONNECT == 3 && LMR_COMMAND_ANSWER_PAIRING == 4 &&
              LMR_COMMAND_SET_REMOTE_AUDIO == 5 && LMR_COMMAND_CHECK_FOR_UPDATES == 6 &&
              LMR_COMMAND_SET_AUTOMATIC_UPDATES == 7 &&
              LMR_COMMAND_STOP_HOSTING_AND_DISCONNECT == 8);

TEST_F(SmokeInstance, CommandsWithoutAServiceSucceedAndUnknownOnesFail) {
  for (int command : {LMR_COMMAND_SET_HOST_MODE, LMR_COMMAND_CONNECT, LMR_COMMAND_DISCONNECT,
                      LMR_COMMAND_ANSWER_PAIRING, LMR_COMMAND_CHECK_FOR_UPDATES,
                      LMR_COMMAND_SET_AUTOMATIC_UPDATES, LMR_COMMAND_STOP_HOSTING_AND_DISCONNECT,
                      LMR_COMMAND_SET_LOW_LATENCY}) {
    SCOPED_TRACE(command);
    EXPECT_EQ(lmr_command(handle_, command, "anything", 1), 1);
    EXPECT_EQ(lastError(), "");
  }
  for (int command : {LMR_COMMAND_SET_HOST_MODE - 1, LMR_COMMAND_SET_LOW_LATENCY + 1, -1}) {
    SCOPED_TRACE(command);
    EXPECT_EQ(lmr_command(handle_, command, nullptr, 0), 0);
    EXPECT_EQ(lastError(), "Unknown native command");
  }
}

TEST_F(SmokeInstance, RemoteAudioSettingShowsAtOnceAndIsSavedOnRequest) {
  const fs::path settings = smokeDirectory() / "settings-v1.ini";
  EXPECT_EQ(lmr_command(handle_, LMR_COMMAND_SET_REMOTE_AUDIO, nullptr, 7), 1);
  EXPECT_NE(snapshotOf(handle_).find("\"includeAudio\":true"), std::string::npos);
  EXPECT_NE(readFile(settings).find("includeAudio=0\n"), std::string::npos);

  EXPECT_EQ(lmr_save_settings(handle_), 1) << lastError();
  EXPECT_NE(readFile(settings).find("includeAudio=1\n"), std::string::npos);
}

// The UI may save from any thread. Saves that overlap must each succeed and the
// file must hold one complete settings text at every moment: a reader that ever
// finds it empty or cut short would, after a crash at that moment, lose the identity.
TEST_F(SmokeInstance, OverlappingSavesAllSucceedAndTheFileIsAlwaysWhole) {
  const fs::path settings = smokeDirectory() / "settings-v1.ini";
  const std::string audioOff = readFile(settings);
  ASSERT_NE(audioOff.find("includeAudio=0\n"), std::string::npos) << audioOff;
  std::string audioOn = audioOff;
  audioOn.replace(audioOn.find("includeAudio=0"), 14, "includeAudio=1");

  std::atomic<bool> saving = true;
  std::atomic<int> failedSaves = 0;
  std::atomic<int> brokenReads = 0;
  std::jthread reader([&] {
    while (saving) {
      const std::string text = readFile(settings);
      if (text != audioOff && text != audioOn) ++brokenReads;
    }
  });
  {
    std::vector<std::jthread> savers;
    for (int t = 0; t < 3; ++t) {
      savers.emplace_back([&, t] {
        for (int i = 0; i < 40; ++i) {
          lmr_command(handle_, LMR_COMMAND_SET_REMOTE_AUDIO, nullptr, (i + t) % 2);
          if (lmr_save_settings(handle_) != 1) ++failedSaves;
        }
      });
    }
  }
  saving = false;
  reader.join();
  EXPECT_EQ(failedSaves, 0);
  EXPECT_EQ(brokenReads, 0);
  EXPECT_FALSE(fs::exists(smokeDirectory() / "settings-v1.ini.tmp"));
}

TEST_F(SmokeInstance, UpdateExportsWithoutAnUpdateIntegration) {
  EXPECT_EQ(lmr_update_pending(handle_), 0);
  EXPECT_EQ(lastError(), "");
  EXPECT_EQ(lmr_start_updates(handle_, nullptr), 0);
  EXPECT_EQ(lastError(), "Missing update dispatcher");
  for (auto call : {lmr_decline_update, lmr_cancel_updates, lmr_recover_update, lmr_prepare_update,
                    lmr_tick, lmr_close_viewer}) {
    EXPECT_EQ(call(handle_), 1);
    EXPECT_EQ(lastError(), "");
  }
}

// Smoke mode disables updates with the designed status and no network: the commands
// succeed and change nothing.
TEST_F(SmokeInstance, StartedUpdatesAreDisabledAndTheirCommandsDoNothing) {
  EXPECT_EQ(lmr_start_updates(handle_, [](int) {}), 1) << lastError();
  EXPECT_EQ(lmr_command(handle_, LMR_COMMAND_SET_AUTOMATIC_UPDATES, nullptr, 1), 1);
  EXPECT_EQ(lmr_command(handle_, LMR_COMMAND_CHECK_FOR_UPDATES, nullptr, 0), 1);
  const std::string doc = snapshotOf(handle_);
  EXPECT_NE(doc.find("\"updateAvailable\":false,\"automaticUpdates\":false,\"updateStatus\":"
                     "\"WinSparkle 0.9.4: Updates are disabled in Debug builds; rebuild the "
                     "project.\""),
            std::string::npos)
      << doc;
  EXPECT_EQ(lmr_update_pending(handle_), 0);
  // A second start replaces the first (which gave the process's one slot back).
  EXPECT_EQ(lmr_start_updates(handle_, [](int) {}), 1) << lastError();
  EXPECT_NE(snapshotOf(handle_).find("Updates are disabled in Debug builds"), std::string::npos);
}

TEST_F(SmokeInstance, CloseWritesTheLifecycleLinesToTheDailyLog) {
  EXPECT_EQ(lmr_close(handle_), 1);
  handle_ = nullptr;  // TearDown's close of null is a no-op
  std::string logs;
  for (const auto& entry : fs::directory_iterator(smokeDirectory() / "Logs")) {
    logs += readFile(entry.path());
  }
  EXPECT_NE(logs.find("[UI] [info] WPF application initialized\n"), std::string::npos) << logs;
  EXPECT_NE(logs.find("[UI] [info] WPF application stopped\n"), std::string::npos) << logs;
}

TEST(NativeInterface, RefusesASmokeDirectoryThatIsNotPrivate) {
  const fs::path dir = smokeDirectory();
  const fs::path elsewhere = temporaryRoot() / "elsewhere";
  const struct {
    const char* name;
    void (*prepare)(const fs::path& dir, const fs::path& elsewhere);
  } cases[] = {
      {"symbolic link",
       [](const fs::path& d, const fs::path& e) {
         fs::create_directories(e);
         fs::create_directory_symlink(e, d);
       }},
      {"open to others",
       [](const fs::path& d, const fs::path&) {
         fs::create_directories(d);
         fs::permissions(d, fs::perms::owner_all | fs::perms::others_all);
       }},
      {"plain file", [](const fs::path& d, const fs::path&) { std::ofstream(d) << "x"; }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(dir);
    c.prepare(dir, elsewhere);
    EXPECT_EQ(lmr_open(1), nullptr);
    EXPECT_NE(lastError().find("not a private directory"), std::string::npos) << lastError();
    EXPECT_FALSE(fs::exists(elsewhere / "settings-v1.ini"));
    fs::remove_all(dir);
    fs::remove_all(elsewhere);
  }
}

TEST(NativeInterface, NormalModeUsesTheXdgDataDirectory) {
  const fs::path data = privateDataDirectory();
  fs::remove_all(data);
  void* handle = lmr_open(0);
  ASSERT_NE(handle, nullptr) << lastError();
  EXPECT_TRUE(fs::exists(data / "settings-v1.ini"));
  // This build has no update feed: the designed "not configured" status.
  EXPECT_EQ(lmr_start_updates(handle, [](int) {}), 1) << lastError();
  EXPECT_NE(snapshotOf(handle).find("\"updateStatus\":\"WinSparkle 0.9.4: Updates are not "
                                    "enabled: Windows appcast URL and signing public key are "
                                    "not configured.\""),
            std::string::npos);
  EXPECT_NE(snapshotOf(handle).find("\"logDirectory\":\"" + (data / "Logs").string() + "\""),
            std::string::npos);
  EXPECT_EQ(lmr_close(handle), 1);
  fs::remove_all(data);
}

// Outside smoke mode the commands reach a running service: Host mode without a usable
// display is refused with a text naming it (and shows as off), and a connect needs a
// device the service currently lists. Host mode on a real display: the two-device tests.
TEST(NativeInterface, NormalModeCommandsReachTheService) {
  const fs::path data = privateDataDirectory();
  fs::remove_all(data);
  const char* display = std::getenv("DISPLAY");
  const std::optional<std::string> previousDisplay =
      display != nullptr ? std::optional<std::string>(display) : std::nullopt;
  ::setenv("DISPLAY", ":65003", 1);  // no server there
  void* handle = lmr_open(0);
  ASSERT_NE(handle, nullptr) << lastError();
  EXPECT_EQ(lmr_command(handle, LMR_COMMAND_SET_HOST_MODE, nullptr, 1), 0);
  EXPECT_EQ(lastError(), "Host mode needs an X display: cannot connect to DISPLAY=:65003");
  EXPECT_NE(snapshotOf(handle).find("\"hostEnabled\":false,"), std::string::npos);
  if (previousDisplay) {
    ::setenv("DISPLAY", previousDisplay->c_str(), 1);
  } else {
    ::unsetenv("DISPLAY");
  }
  EXPECT_EQ(lmr_command(handle, LMR_COMMAND_STOP_HOSTING_AND_DISCONNECT, nullptr, 0), 1)
      << lastError();
  EXPECT_NE(snapshotOf(handle).find("\"hostEnabled\":false,"), std::string::npos);
  EXPECT_EQ(lmr_command(handle, LMR_COMMAND_CONNECT, "Lumaro-x%1", 1), 0);
  EXPECT_EQ(lastError(), "Device is no longer reachable");
  EXPECT_EQ(lmr_prepare_update(handle), 1) << lastError();
  EXPECT_EQ(lmr_command(handle, LMR_COMMAND_CONNECT, "Lumaro-x%1", 1),
            1);  // no service: nothing to do
  EXPECT_EQ(lmr_recover_update(handle), 1) << lastError();
  EXPECT_EQ(lmr_command(handle, LMR_COMMAND_CONNECT, "Lumaro-x%1", 1), 0);
  EXPECT_EQ(lastError(), "Device is no longer reachable");
  EXPECT_EQ(lmr_close(handle), 1);
  fs::remove_all(data);
}

// A Linux path is bytes: a data directory whose name is not UTF-8 still gives a
// document, with the odd byte shown as U+FFFD, and the instance still works in it.
TEST(NativeInterface, DataDirectoryThatIsNotUtf8StillGivesASnapshot) {
  const fs::path xdg = temporaryRoot() / "xdg-\xff";
  ::setenv("XDG_DATA_HOME", xdg.c_str(), 1);
  fs::remove_all(xdg);
  void* handle = lmr_open(0);
  ASSERT_NE(handle, nullptr) << lastError();
  EXPECT_TRUE(fs::exists(xdg / "LumaroRemote" / "settings-v1.ini"));
  const std::string shown = (temporaryRoot() / "xdg-\xef\xbf\xbd").string();
  EXPECT_NE(snapshotOf(handle).find("\"logDirectory\":\"" + shown + "/LumaroRemote/Logs\""),
            std::string::npos)
      << lastError();
  EXPECT_EQ(lmr_save_settings(handle), 1) << lastError();
  EXPECT_EQ(lmr_close(handle), 1);
  fs::remove_all(xdg);
}

// The low-latency preference shows at once, is saved on request in a file of its own
// (the settings file keeps its keys) and is read by the next instance.
TEST(NativeInterface, LowLatencySettingIsSavedBesideTheSettingsAndReadAtOpen) {
  const fs::path data = privateDataDirectory();
  fs::remove_all(data);
  void* handle = lmr_open(0);
  ASSERT_NE(handle, nullptr) << lastError();
  EXPECT_NE(snapshotOf(handle).find("\"lowLatency\":false,"), std::string::npos);
  EXPECT_EQ(lmr_command(handle, LMR_COMMAND_SET_LOW_LATENCY, nullptr, 1), 1) << lastError();
  EXPECT_NE(snapshotOf(handle).find("\"lowLatency\":true,"), std::string::npos);
  EXPECT_FALSE(fs::exists(data / "viewer-latency-v1.ini"));
  const std::string settings = readFile(data / "settings-v1.ini");
  EXPECT_EQ(lmr_save_settings(handle), 1) << lastError();
  EXPECT_EQ(readFile(data / "viewer-latency-v1.ini"), "LowLatency=1\n");
  EXPECT_EQ(readFile(data / "settings-v1.ini"), settings);
  EXPECT_EQ(lmr_close(handle), 1);

  handle = lmr_open(0);
  ASSERT_NE(handle, nullptr) << lastError();
  EXPECT_NE(snapshotOf(handle).find("\"lowLatency\":true,"), std::string::npos);
  EXPECT_EQ(lmr_close(handle), 1);
  fs::remove_all(data);
}

// The preference is an extra: a damaged file of it does not keep the program from
// opening; it reads as off and stays as it is until the next save.
TEST(NativeInterface, DamagedLowLatencySettingOpensWithTheModeOff) {
  const fs::path data = privateDataDirectory();
  fs::remove_all(data);
  fs::create_directories(data);
  std::ofstream(data / "viewer-latency-v1.ini", std::ios::binary) << "LowLatency=yes\n";
  void* handle = lmr_open(0);
  ASSERT_NE(handle, nullptr) << lastError();
  EXPECT_NE(snapshotOf(handle).find("\"lowLatency\":false,"), std::string::npos);
  EXPECT_EQ(readFile(data / "viewer-latency-v1.ini"), "LowLatency=yes\n");
  EXPECT_EQ(lmr_save_settings(handle), 1) << lastError();
  EXPECT_EQ(readFile(data / "viewer-latency-v1.ini"), "LowLatency=0\n");
  EXPECT_EQ(lmr_close(handle), 1);
  fs::remove_all(data);
}

// Two instances on one data directory would both serve as Host with one device id:
// the second open is refused while the first lives, with a text that names the
// directory and its lock, and succeeds once the first is closed.
TEST(NativeInterface, ASecondInstanceOnTheSameDataDirectoryIsRefused) {
  const fs::path data = privateDataDirectory();
  fs::remove_all(data);
  void* first = lmr_open(0);
  ASSERT_NE(first, nullptr) << lastError();
  EXPECT_EQ(lmr_open(0), nullptr);
  EXPECT_EQ(lastError(), "Lumaro Remote is already running for the data directory " +
                             data.string() + " (" + (data / "instance.lock").string() +
                             " is locked by process " + std::to_string(::getpid()) +
                             "); only one instance may use it at a time");
  EXPECT_EQ(lmr_close(first), 1) << lastError();
  void* next = lmr_open(0);
  ASSERT_NE(next, nullptr) << lastError();
  EXPECT_EQ(lmr_close(next), 1) << lastError();
  fs::remove_all(data);
}

TEST(NativeInterface, DamagedSettingsFailTheOpenAndStayUntouched) {
  const fs::path data = privateDataDirectory();
  fs::remove_all(data);
  fs::create_directories(data);
  std::ofstream(data / "settings-v1.ini", std::ios::binary) << "schema=2\n";
  EXPECT_EQ(lmr_open(0), nullptr);
  EXPECT_EQ(lastError().rfind("Settings/identity damaged; explicit reset required: " +
                                  (data / "settings-v1.ini").string(),
                              0),
            0u)
      << lastError();
  EXPECT_EQ(readFile(data / "settings-v1.ini"), "schema=2\n");
  fs::remove_all(data);
}

}  // namespace
