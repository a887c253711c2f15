#pragma once

namespace lumaro::remote {

// Returns when the interactive desktop is the user's normal desktop; raises
// otherwise. X11: "Desktop unavailable/locked; stop video session" when the
// display cannot be reached, "Secure or alternate desktop; stop video session"
// while the screen saver is active (blanked or locked) or the display's login
// session is locked (systemd-logind's LockedHint, see SessionLock). Opens its
// own display and bus connections; any thread; blocks on a few round trips to
// the X server and the login manager (each bounded by 500 ms on the bus).
void checkInputDesktop();

}  // namespace lumaro::remote
