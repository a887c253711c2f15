#pragma once

// DNS-SD on the network test bed: one private system bus and one avahi-daemon per device
// (testing/avahi_testbed.sh), and the discovery node program that runs one device's
// discovery object inside its namespace (src/discovery/linux/avahi_discovery_node.cpp).
// D-Bus reads the bus address once per process, so every device is a process of its own.

#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "testing/child_process.h"
#include "testing/netns_fixture.h"

namespace lumaro::remote::testing {

// The daemons of both devices of a bed, each in the private run folder the script made
// for it; stopped in the destructor whatever happened.
class AvahiDaemons {
 public:
  using Device = NetnsTestBed::Device;

  explicit AvahiDaemons(const NetnsTestBed& bed) : bed_(bed) {
    const std::string ns = bed.namespaceName(Device::A);
    const std::string prefix = ns.substr(0, ns.size() - 1);
    for (Device device : {Device::A, Device::B}) {
      std::string folder = up(prefix, device == Device::A ? "a" : "b");
      if (folder.empty()) {
        down();
        throw std::runtime_error("avahi-daemon did not start in " + bed.namespaceName(device));
      }
      runFolder_[index(device)] = std::move(folder);
    }
  }
  ~AvahiDaemons() { down(); }
  AvahiDaemons(const AvahiDaemons&) = delete;
  AvahiDaemons& operator=(const AvahiDaemons&) = delete;

  // Stops or starts one device's daemon (its bus stays); throws on failure.
  void stop(Device device) { run("stop", device); }
  void start(Device device) { run("start", device); }

  // The device's run folder, made by the script with mktemp -d.
  const std::string& runFolder(Device device) const { return runFolder_[index(device)]; }

  std::string busAddress(Device device) const {
    return "unix:path=" + runFolder(device) + "/bus.sock";
  }

  // argv that runs a program inside the device, on the device's bus.
  std::vector<std::string> inDevice(Device device, std::vector<std::string> program) const {
    std::vector<std::string> argv = {"ip",   "netns",
                                     "exec", bed_.namespaceName(device),
                                     "env",  "DBUS_SYSTEM_BUS_ADDRESS=" + busAddress(device)};
    argv.insert(argv.end(), program.begin(), program.end());
    return argv;
  }

  static std::string scriptPath() {
    return (std::filesystem::path(NetnsTestBed::scriptPath()).parent_path() / "avahi_testbed.sh")
        .string();
  }

 private:
  static std::size_t index(Device device) { return device == Device::A ? 0 : 1; }
  static int exitStatus(int status) {
    return status != -1 && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  // The run folder `up` printed; empty when it failed.
  static std::string up(const std::string& prefix, const std::string& side) {
    const std::string line = "bash '" + scriptPath() + "' up " + prefix + " " + side;
    FILE* out = ::popen(line.c_str(), "r");
    if (out == nullptr) return {};
    std::string folder;
    char buffer[512];
    while (std::fgets(buffer, sizeof buffer, out) != nullptr) folder += buffer;
    const int status = exitStatus(::pclose(out));
    while (!folder.empty() && folder.back() == '\n') folder.pop_back();
    return status == 0 ? folder : std::string();
  }
  int script(const std::string& command, Device device) const {
    const std::string& folder = runFolder(device);
    if (folder.empty()) return -1;
    const std::string line = "bash '" + scriptPath() + "' " + command + " '" + folder + "'";
    return exitStatus(std::system(line.c_str()));
  }
  void run(const std::string& command, Device device) const {
    if (script(command, device) != 0) {
      throw std::runtime_error("avahi_testbed.sh " + command + " failed");
    }
  }
  void down() {
    for (Device device : {Device::A, Device::B}) script("down", device);
  }

  const NetnsTestBed& bed_;
  std::string runFolder_[2];
};

// One device's discovery node program and what it publishes.
class DiscoveryNode {
 public:
  struct Listed {
    std::string key, deviceId, name, address;
  };
  struct Snapshot {
    std::string status;
    std::vector<Listed> devices;
    std::size_t count(const std::string& deviceId) const {
      return static_cast<std::size_t>(std::count_if(
          devices.begin(), devices.end(), [&](const Listed& d) { return d.deviceId == deviceId; }));
    }
    bool has(const std::string& deviceId) const { return count(deviceId) != 0; }
    const Listed* find(const std::string& key) const {
      const auto found = std::find_if(devices.begin(), devices.end(),
                                      [&](const Listed& d) { return d.key == key; });
      return found == devices.end() ? nullptr : &*found;
    }
  };

  // program: the node program's path. Throws when it does not start.
  DiscoveryNode(const AvahiDaemons& daemons, NetnsTestBed::Device device,
                const std::string& program, const std::string& id, const std::string& name)
      : child_(daemons.inDevice(device, {program, "node", id, name})) {
    const auto line = child_.waitForLine("port ", std::chrono::seconds(10));
    if (!line) throw std::runtime_error("discovery node did not start: " + child_.output());
    port_ = static_cast<std::uint16_t>(std::stoi(line->substr(5)));
  }

  std::uint16_t port() const { return port_; }

  // "advertise on", "advertise off", "refresh". Throws when the node is gone.
  void command(const std::string& line) {
    if (!child_.writeInput(line + "\n")) {
      const std::optional<int> status = child_.waitExit(std::chrono::seconds(1));
      child_.waitForOutput("\x01", std::chrono::milliseconds(500));  // reads what is left
      std::string how = "still running";
      if (status && WIFEXITED(*status)) how = "exit " + std::to_string(WEXITSTATUS(*status));
      if (status && WIFSIGNALED(*status)) how = "signal " + std::to_string(WTERMSIG(*status));
      const std::string& output = child_.output();
      throw std::runtime_error(
          "discovery node is gone (" + how +
          "): " + (output.size() > 8000 ? output.substr(output.size() - 8000) : output));
    }
  }

  // The node's published list and status now. Throws when the node does not answer.
  Snapshot snapshot() {
    // Appended rather than "literal" + string: GCC 12 at -O3 warns falsely on the latter.
    std::string tag = "d";
    tag += std::to_string(++dumps_);
    std::string dump = "dump ";
    dump += tag;
    command(dump);
    if (!child_.waitForLine(tag + " end", std::chrono::seconds(10))) {
      throw std::runtime_error("no dump from the discovery node: " + child_.output());
    }
    Snapshot snapshot;
    const std::string status = tag + " status ";
    const std::string device = tag + " device ";
    std::istringstream lines(child_.output());
    for (std::string line; std::getline(lines, line);) {
      if (line.starts_with(status)) snapshot.status = line.substr(status.size());
      if (line.starts_with(device)) {
        std::istringstream fields(line.substr(device.size()));
        Listed listed;
        std::getline(fields, listed.key, '\t');
        std::getline(fields, listed.deviceId, '\t');
        std::getline(fields, listed.name, '\t');
        std::getline(fields, listed.address, '\t');
        snapshot.devices.push_back(listed);
      }
    }
    return snapshot;
  }

  // Polls every 50 ms until the predicate holds or the limit passes; the last snapshot.
  Snapshot waitFor(const std::function<bool(const Snapshot&)>& predicate,
                   std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    Snapshot last = snapshot();
    while (!predicate(last) && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      last = snapshot();
    }
    return last;
  }

 private:
  ChildProcess child_;
  std::uint16_t port_ = 0;
  int dumps_ = 0;
};

}  // namespace lumaro::remote::testing
