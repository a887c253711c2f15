#pragma once

#include <exception>
#include <memory>

namespace lumaro::remote {

// Whether the display's input goes to the user's normal desktop: the display
// reachable and its login session not locked (see SessionLock). The X screen
// saver's idle blanking is no lock: a Host holds it off during a session
// (ScreenSaverHold). The platform's check comes from
// openInputDesktop(); a Wayland or Windows one can sit beside the X11 one.
//
// Threads: one thread at a time. Connects to the display on first use and
// again after the connection was lost; never at construction.
class InputDesktop {
 public:
  virtual ~InputDesktop() = default;

  // Returns when the input desktop is the user's normal desktop; raises
  // otherwise. X11: "Desktop unavailable/locked; stop video session" when the
  // display cannot be reached, "Secure or alternate desktop; stop video
  // session" while the login session is locked.
  // Blocks on a few round trips to the X server and the login manager (each
  // bounded by 500 ms on the bus).
  virtual void check() = 0;

  // check() as an answer: true when it returns, false when it raises. Never
  // raises.
  bool isDefault() {
    try {
      check();
      return true;
    } catch (const std::exception&) {
      return false;
    }
  }
};

// The platform's check on $DISPLAY (X11: its own connection to the display,
// the X screen saver and the session lock). Never raises. Defined in the
// platform layer.
std::unique_ptr<InputDesktop> openInputDesktop();

}  // namespace lumaro::remote
