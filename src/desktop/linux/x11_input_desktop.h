#pragma once

#include <chrono>
#include <memory>
#include <optional>

#include "desktop/linux/x11_connection.h"
#include "desktop/linux/x11_display.h"
#include "desktop/session_lock.h"

namespace lumaro::remote::platform {

// The input-desktop check on an open connection, kept by a capture for its
// run: raises "Secure or alternate desktop; stop video session" while the
// display's login session is locked, and "Desktop unavailable/locked; stop
// video session" when the display does not answer the screen saver query. An
// active X screen saver alone is not a lock (see ScreenSaverHold). X11ConnectionLost passes
// through. The session lock is read at most every 500 ms (the session-manager round trip is not
// worth making per picture). One thread at a time.
class InputDesktopCheck {
 public:
  static constexpr std::chrono::milliseconds kSessionReadInterval{500};

  void check(X11Connection& connection) {
    begin(connection);
    finish(connection);
  }

  // The check in two halves, so that its X round trip rides on the caller's
  // next one: begin() sends the screen-saver query, finish() reads the answer
  // and raises as check() does. A finish() without a begin() is a whole check.
  void begin(X11Connection& connection);
  void finish(X11Connection& connection);

 private:
  std::optional<ScreenSaverQuery> saverQuery_;  // sent by begin(), not yet read
  std::unique_ptr<SessionLock> session_;        // looked up on the first check
  std::chrono::steady_clock::time_point nextSessionRead_{};
};

}  // namespace lumaro::remote::platform
