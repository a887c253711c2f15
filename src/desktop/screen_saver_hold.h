#pragma once

#include <memory>

namespace lumaro::remote {

// Keeps the display's screen saver (and its power saving) from turning on while the
// object lives: a Host holds one for each session, so that a Viewer that only watches
// is not cut off when the Host's own user has been idle for the saver's time. Only a
// real lock of the login session (SessionLock) ends control. Destruction lets the
// saver run again. The platform's hold comes from holdScreenSaver().
class ScreenSaverHold {
 public:
  virtual ~ScreenSaverHold() = default;
};

// X11: suspends the X screen saver through its extension on a connection of its own to
// $DISPLAY (the server also ends the suspension when that connection closes, so a Host
// that dies leaves nothing suspended). Never raises: without a display or without the
// extension the hold does nothing. Defined in the platform layer.
std::unique_ptr<ScreenSaverHold> holdScreenSaver();

}  // namespace lumaro::remote
