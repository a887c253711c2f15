#pragma once

#include <memory>

namespace lumaro::remote {

// Whether the login session that owns the display is locked: most screen
// lockers tell the session manager rather than the X screen saver. Linux:
// systemd-logind's LockedHint of the session whose Display is $DISPLAY, read
// over the system bus ($DBUS_SYSTEM_BUS_ADDRESS when set).
class SessionLock {
 public:
  // Connects and looks the session up. Never raises and logs nothing: without
  // a session manager, or without a session for the display, locked() is
  // always false and the screen saver state alone decides.
  SessionLock();
  ~SessionLock();
  SessionLock(const SessionLock&) = delete;
  SessionLock& operator=(const SessionLock&) = delete;

  // Reads the session's lock state now (one bus round trip, at most 500 ms);
  // false when there is no session or the bus stops answering. One thread at
  // a time.
  bool locked();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace lumaro::remote
