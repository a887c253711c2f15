#pragma once

namespace lumaro::remote {

// Returns when the interactive desktop is the user's normal desktop; raises
// otherwise. X11: "Desktop unavailable/locked; stop video session" when the
// display cannot be reached, "Secure or alternate desktop; stop video session"
// while the screen saver is active (blanked or locked). Opens its own display
// connection; any thread.
void checkInputDesktop();

}  // namespace lumaro::remote
