// The DNS-SD test bed runs as root (the tests, and `lumaro-remote demo` from the
// package) with its run folders in the shared temporary folder: nothing another user can
// put there may make it stop a process that is not one of its daemons.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "testing/avahi_testbed.h"
#include "testing/child_process.h"
#include "testing/netns_fixture.h"
#include "testing/root.h"
#include "testing/temp_directory.h"

namespace lumaro::remote {
namespace {

namespace fs = std::filesystem;
using testing::AvahiDaemons;
using testing::ChildProcess;
using testing::NetnsTestBed;
using Device = NetnsTestBed::Device;

// Still running (and not a zombie waiting for us).
bool alive(const ChildProcess& process) {
  std::ifstream stat("/proc/" + std::to_string(process.pid()) + "/stat");
  std::string line;
  std::getline(stat, line);
  const auto end = line.rfind(") ");
  return end != std::string::npos && line.size() > end + 2 && line[end + 2] != 'Z';
}

std::string startTime(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  std::getline(stat, line);
  const auto end = line.rfind(") ");
  if (end == std::string::npos) return {};
  std::istringstream fields(line.substr(end + 2));
  std::string field;
  for (int i = 3; i <= 22; ++i) fields >> field;
  return field;
}

void writeFile(const fs::path& path, const std::string& text) { std::ofstream(path) << text; }

int script(const std::string& arguments) {
  const int status =
      std::system(("bash '" + AvahiDaemons::scriptPath() + "' " + arguments).c_str());
  return status != -1 && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

class AvahiTestBed : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!testing::runningAsRoot()) GTEST_SKIP() << "needs root for network namespaces";
    bed_ = std::make_unique<NetnsTestBed>();
  }
  std::unique_ptr<NetnsTestBed> bed_;
  ChildProcess victim_{{"sleep", "600"}};
};

// What another user can plant: a pid file where the bed's run folder used to be (a fixed
// name in /tmp), a run folder that others may write into, and a recorded pid that now
// names another process. The bed starts and stops its own daemons and nothing else.
TEST_F(AvahiTestBed, StopsOnlyTheDaemonsItStarted) {
  const char* tmp = std::getenv("TMPDIR");
  const fs::path planted =
      fs::path(tmp ? tmp : "/tmp") / ("lumaro-avahi-" + bed_->namespaceName(Device::A));
  fs::create_directories(planted);
  writeFile(planted / "avahi.pid", std::to_string(victim_.pid()) + "\n");
  writeFile(planted / "dbus.pid", "-1\n");

  std::string daemonPid;
  std::string daemonStart;
  {
    AvahiDaemons daemons(*bed_);
    const fs::path run = daemons.runFolder(Device::A);
    EXPECT_NE(run, planted);
    EXPECT_EQ(fs::status(run).permissions() & fs::perms::all, fs::perms::owner_all);
    std::ifstream(run / "avahi.proc") >> daemonPid >> daemonStart;
    ASSERT_FALSE(daemonStart.empty());
    ASSERT_EQ(startTime(std::stoi(daemonPid)), daemonStart);

    // The record of a daemon that ended, whose pid now names another process.
    writeFile(run / "avahi.proc", std::to_string(victim_.pid()) + " 1\n");
    EXPECT_EQ(script("stop '" + run.string() + "'"), 0);
    EXPECT_TRUE(alive(victim_));
    writeFile(run / "avahi.proc", daemonPid + " " + daemonStart + "\n");
  }
  EXPECT_TRUE(alive(victim_));
  // The daemon itself did stop.
  EXPECT_NE(startTime(std::stoi(daemonPid)), daemonStart);

  // A run folder that others may write into is not trusted with anything.
  testing::TempDirectory open;
  fs::permissions(open.path(), fs::perms::all);
  writeFile(open.path() / "ns", bed_->namespaceName(Device::A) + "\n");
  writeFile(open.path() / "avahi.proc",
            std::to_string(victim_.pid()) + " " + startTime(victim_.pid()) + "\n");
  EXPECT_NE(script("stop '" + open.path().string() + "'"), 0);
  EXPECT_EQ(script("down '" + open.path().string() + "'"), 0);
  EXPECT_TRUE(alive(victim_));
  EXPECT_TRUE(fs::exists(open.path() / "avahi.proc"));
  fs::remove_all(planted);
}

}  // namespace
}  // namespace lumaro::remote
