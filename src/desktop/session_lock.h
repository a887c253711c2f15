#pragma once

#include <memory>

namespace lumaro::remote {

// Whether the login session that owns the display is locked: most screen
// lockers tell the session manager rather than the X screen saver. The
// platform's source comes from openSessionLock(); a second source (another
// session manager, another display server) can sit beside it in one build.
class SessionLock {
 public:
  virtual ~SessionLock() = default;

  // Reads the session's lock state now (one bus round trip, at most 500 ms);
  // false when there is no session or the bus stops answering. One thread at
  // a time.
  virtual bool locked() = 0;
};

// Linux: systemd-logind's LockedHint of the session whose Display is $DISPLAY,
// read over the system bus ($DBUS_SYSTEM_BUS_ADDRESS when set). Connects and
// looks the session up now. Never raises and logs nothing: without a session
// manager, or without a session for the display, locked() is always false and
// the screen saver state alone decides. Defined in the platform layer.
std::unique_ptr<SessionLock> openSessionLock();

}  // namespace lumaro::remote
