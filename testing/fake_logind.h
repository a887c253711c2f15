#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "testing/child_process.h"

struct sd_bus;

namespace lumaro::remote::testing {

// A private D-Bus system bus (its own dbus-daemon) with, once serve() is
// called, a fake systemd-logind on it: org.freedesktop.login1 with the
// Manager's ListSessions and, per session, the Session properties Display and
// LockedHint. While the fixture lives, DBUS_SYSTEM_BUS_ADDRESS names the
// private bus (the previous value is restored afterwards), so code under test
// that opens "the" system bus gets this one. The destructor stops the service
// thread and kills the daemon.
class FakeLogind {
 public:
  struct Session {
    std::string id;       // e.g. "c1"; the object path ends in it
    std::string display;  // "" for a session without a display (a text console)
    bool locked = false;
  };

  // True when dbus-daemon is on PATH; tests skip with a message otherwise.
  static bool available();

  // Starts the bus only (no login manager on it yet). Throws std::runtime_error
  // when the daemon does not come up within 10 s.
  FakeLogind();
  ~FakeLogind();
  FakeLogind(const FakeLogind&) = delete;
  FakeLogind& operator=(const FakeLogind&) = delete;

  // Claims org.freedesktop.login1 with these sessions and answers on a thread
  // of its own; returns once the name is owned. Call once.
  void serve(std::vector<Session> sessions);

  // Changes a served session's LockedHint; any thread.
  void setLocked(const std::string& id, bool locked);

  const std::string& address() const { return address_; }

  struct Served;  // the service's connection and sessions (fake_logind.cpp)

 private:
  std::string configPath_;
  std::unique_ptr<ChildProcess> daemon_;
  std::string address_;
  std::optional<std::string> previousAddress_;
  std::unique_ptr<Served> served_;
  std::jthread thread_;
};

}  // namespace lumaro::remote::testing
