/*
 * Builds a private pair of network namespaces for a test by running testbed.sh through bash, and
 * removes it again. The constructor makes a name from the process id and a counter shared by the
 * process, clears away beds left by processes that are gone, and runs "up". The destructor runs
 * "down". The name and address helpers only build text from the device and the link number. runIn,
 * spawnIn and interfaceIndex all rely on enter(), which moves only the calling thread, so the work
 * runs on threads made for that purpose.
 */
#include "testing/netns_fixture.h"

#include <fcntl.h>
#include <net/if.h>
#include <sched.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <regex>
#include <stdexcept>

#include "base/unique_fd.h"

namespace lumaro::remote::testing {
namespace {

// Together with the pid this makes each prefix unique: the second bed of process 4242 is
// "lt4242x1".
std::atomic<unsigned> bedCounter{0};

int runScript(const std::string& arguments) {
  const std::string command = "bash '" + NetnsTestBed::scriptPath() + "' " + arguments;
  const int status = std::system(command.c_str());
  // std::system returns -1 when no shell could start, and a shell killed by a signal also maps to
  // -1, so only a normal exit passes its exit code on.
  return status != -1 && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Test beds of test programs that died without their destructors (a crash, a kill)
// would stay behind forever; remove those whose process is gone.
void removeOrphanedBeds() {
  // Group 1 picks the owner pid out of names the constructor builds: "lt4242x0a" gives 4242.
  static const std::regex bedName("lt([0-9]+)x[0-9]+[ab]");
  std::error_code error;
  // With the error_code overload, a missing /run/netns gives no entries instead of an exception.
  for (const auto& entry : std::filesystem::directory_iterator("/run/netns", error)) {
    const std::string name = entry.path().filename().string();
    std::smatch match;
    if (!std::regex_match(name, match, bedName)) continue;
    const pid_t owner = static_cast<pid_t>(std::stol(match[1].str()));
    // Signal 0 only checks whether the process exists. ESRCH means it is gone, while EPERM (it
    // exists under another user) keeps the bed.
    if (::kill(owner, 0) != 0 && errno == ESRCH) {
      std::system(("ip netns del " + name + " 2>/dev/null").c_str());
    }
  }
}

}  // namespace

NetnsTestBed::NetnsTestBed()
    : prefix_("lt" + std::to_string(::getpid()) + "x" + std::to_string(bedCounter++)) {
  removeOrphanedBeds();
  // A failed "up" may have left part of a bed, so "down" runs before the throw; no destructor runs
  // for a constructor that threw.
  if (runScript("up " + prefix_) != 0) {
    runScript("down " + prefix_);
    throw std::runtime_error("network test bed " + prefix_ + " did not come up");
  }
}

NetnsTestBed::~NetnsTestBed() { runScript("down " + prefix_); }

std::string NetnsTestBed::namespaceName(Device device) const {
  return prefix_ + (device == Device::A ? "a" : "b");
}

std::string NetnsTestBed::linkName(Device device, int link) {
  return std::string(device == Device::A ? "vethA" : "vethB") + std::to_string(link);
}

std::string NetnsTestBed::linkLocalAddress(Device device, int link) {
  return std::string(device == Device::A ? "fe80::a" : "fe80::b") + std::to_string(link);
}

std::string NetnsTestBed::uniqueLocalAddress(Device device, int link) {
  // Links count from 0 but subnets from 1: link 0 of A gives "fd00:0:0:1::a", link 1 of B gives
  // "fd00:0:0:2::b".
  return "fd00:0:0:" + std::to_string(link + 1) + (device == Device::A ? "::a" : "::b");
}

std::uint32_t NetnsTestBed::interfaceIndex(Device device, int link) const {
  // if_nametoindex looks up names in the calling thread's namespace, so it runs inside the
  // device's namespace; it yields 0 for an unknown name.
  const std::uint32_t index = runIn(device, [&] {
    return static_cast<std::uint32_t>(::if_nametoindex(linkName(device, link).c_str()));
  });
  if (index == 0) {
    throw std::runtime_error("no interface " + linkName(device, link) + " in " +
                             namespaceName(device));
  }
  return index;
}

void NetnsTestBed::setLinkUp(Device device, int link, bool up) const {
  // For device B, link 1, down, this builds "link lt4242x0 b 1 down".
  const std::string arguments = "link " + prefix_ + (device == Device::A ? " a " : " b ") +
                                std::to_string(link) + (up ? " up" : " down");
  if (runScript(arguments) != 0) {
    throw std::runtime_error("cannot change link " + linkName(device, link));
  }
}

void NetnsTestBed::shell(Device device, const std::string& command) const {
  const std::string line = "ip netns exec " + namespaceName(device) + " " + command;
  const int status = std::system(line.c_str());
  if (status == -1 || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    throw std::runtime_error("test bed command failed: " + line);
  }
}

std::jthread NetnsTestBed::spawnIn(Device device, std::function<void(std::stop_token)> fn) const {
  // The caller learns whether the thread got into the namespace before it goes on, so a
  // server never silently runs in the wrong namespace.
  std::promise<void> entered;
  auto enteredFuture = entered.get_future();
  // entered is captured by reference; the caller stays blocked in get() below until the thread has
  // set it.
  std::jthread thread([this, device, &entered, fn = std::move(fn)](std::stop_token stop) mutable {
    try {
      enter(device);
    } catch (...) {
      entered.set_exception(std::current_exception());
      return;
    }
    entered.set_value();
    fn(stop);
  });
  // Rethrows a failed enter here. The thread has already returned, and the jthread joins it as it
  // is destroyed during unwinding.
  enteredFuture.get();
  return thread;
}

void NetnsTestBed::enter(Device device) const {
  const std::string path = "/run/netns/" + namespaceName(device);
  const base::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd.valid()) {
    throw std::runtime_error("cannot open " + path);
  }
  // setns changes only the calling thread's namespace. The descriptor is closed afterwards, but
  // the thread stays in the namespace.
  if (::setns(fd.get(), CLONE_NEWNET) != 0) {
    throw std::runtime_error("cannot enter " + path);
  }
}

std::string NetnsTestBed::scriptPath() {
  return (std::filesystem::path(LUMARO_TESTING_DIR) / "testbed.sh").string();
}

}  // namespace lumaro::remote::testing
