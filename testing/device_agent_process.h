#pragma once

#include <signal.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "lumaro_remote_native.h"
#include "testing/child_process.h"
#include "testing/netns_fixture.h"
#include "wire/json_reader.h"
#include "wire/json_value.h"

namespace lumaro::remote::testing {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// One running device for the two-device tests and benchmark: the device agent program
// (src/native/testing/device_agent.cpp) started inside a namespace of the test bed with
// its own data directory and X display, asked one line at a time. The destructor asks it
// to close the library and waits for it; a killed agent is only reaped.
//
// Its discovery talks to a system bus that does not exist unless the environment names
// the device's own (testing/avahi_testbed.h), so that no test ever advertises on the
// machine's real bus and interfaces.
class DeviceAgent {
 public:
  // environment: further NAME=value settings of the agent (its audio server or its
  // system bus, say); they override the defaults.
  DeviceAgent(const std::string& agentPath, const NetnsTestBed& bed, NetnsTestBed::Device which,
              const std::string& display, const fs::path& dataHome,
              const std::vector<std::string>& environment = {})
      : dataHome_(dataHome),
        process_(commandLine(agentPath, bed, which, display, dataHome, environment)) {
    if (!process_.waitForLine("READY", 20s)) {
      throw std::runtime_error("device agent did not start: " + process_.output());
    }
  }
  ~DeviceAgent() {
    if (killed_) return;
    process_.writeInput("0 exit\n");
    process_.waitExit(10s);
  }

  // Sends one request and returns its reply line without the "R<id> " prefix.
  std::string ask(const std::string& request, std::chrono::milliseconds limit = 15s) {
    const std::string id = std::to_string(++nextId_);
    process_.writeInput(id + " " + request + "\n");
    const auto line = process_.waitForLine("R" + id + " ", limit);
    if (!line) throw std::runtime_error("no reply to " + request + ": " + tail());
    return line->substr(id.size() + 2);
  }

  wire::JsonValue snapshot() { return wire::parseJson(ask("snapshot")); }

  // number is one of the LMR_COMMAND_... constants.
  void command(int number, int flag, const std::string& text = "") {
    const std::string result =
        ask("cmd " + std::to_string(number) + " " + std::to_string(flag) + " " + text);
    if (result.rfind("1", 0) != 0) throw std::runtime_error("command failed: " + result);
  }

  // Polls the snapshot until check holds; the last snapshot either way.
  std::optional<wire::JsonValue> waitFor(const std::function<bool(const wire::JsonValue&)>& check,
                                         std::chrono::milliseconds limit = 30s) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
      wire::JsonValue document = snapshot();
      if (check(document)) return document;
      if (std::chrono::steady_clock::now() > deadline) {
        last_ = document;
        return std::nullopt;
      }
      std::this_thread::sleep_for(50ms);
    }
  }
  bool waitForStatus(const std::string& text, std::chrono::milliseconds limit = 30s) {
    return waitFor([&](const wire::JsonValue& d) { return statusOf(d) == text; }, limit)
        .has_value();
  }

  static std::string statusOf(const wire::JsonValue& document) {
    return document.member("status").asString(4096);
  }
  static bool busy(const wire::JsonValue& document) { return document.member("busy").asBool(); }
  static bool hasPairing(const wire::JsonValue& document) {
    return document.member("pairing").kind == wire::JsonValue::Kind::Object;
  }

  // The status text of the last snapshot a wait gave up on, for failure messages.
  std::string lastStatus() const { return last_ ? statusOf(*last_) : std::string("?"); }

  // Stored pins: files under the credential store of the data directory.
  int storedPins() const {
    int count = 0;
    const fs::path store = dataHome_ / "LumaroRemote" / "credentials";
    std::error_code error;
    for (auto it = fs::recursive_directory_iterator(store, error);
         !error && it != fs::recursive_directory_iterator(); it.increment(error)) {
      if (it->is_regular_file()) ++count;
    }
    return count;
  }

  // The agent's process (its CPU time is under /proc/<pid>).
  pid_t pid() const { return process_.pid(); }

  // Freezes the process (SIGSTOP): its sockets stay open but nothing answers.
  void pause() { ::kill(process_.pid(), SIGSTOP); }
  void resume() { ::kill(process_.pid(), SIGCONT); }

  // The process ends at once, without closing anything itself.
  void kill() {
    process_.kill();
    killed_ = true;
  }

  std::string tail() const {
    const std::string& all = process_.output();
    return all.size() > 2000 ? all.substr(all.size() - 2000) : all;
  }

 private:
  static std::vector<std::string> commandLine(const std::string& agentPath, const NetnsTestBed& bed,
                                              NetnsTestBed::Device which,
                                              const std::string& display, const fs::path& dataHome,
                                              const std::vector<std::string>& environment) {
    std::vector<std::string> line{
        "ip", "netns", "exec", bed.namespaceName(which), "env",
        "XDG_DATA_HOME=" + dataHome.string(), "DISPLAY=" + display,
        "DBUS_SYSTEM_BUS_ADDRESS=unix:path=" + (dataHome / "no-bus").string(),
        // Without a session bus libdbus would launch one (its
        // dbus-launch outlives the agent) for SDL's window.
        "DBUS_SESSION_BUS_ADDRESS=disabled:"};
    line.insert(line.end(), environment.begin(), environment.end());
    line.push_back(agentPath);
    return line;
  }

  fs::path dataHome_;
  ChildProcess process_;
  int nextId_ = 0;
  std::optional<wire::JsonValue> last_;
  bool killed_ = false;
};

}  // namespace lumaro::remote::testing
