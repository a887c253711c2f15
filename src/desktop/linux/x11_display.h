#pragma once

#include <xcb/screensaver.h>

#include <cstdint>
#include <optional>

#include "desktop/linux/x11_connection.h"

// Display geometry and state read over an X11Connection, shared by capture,
// the input-desktop check, input injection and cursor capture.
// Each call raises X11ConnectionLost when the connection is lost.
namespace lumaro::remote::platform {

// The primary output's rectangle in root coordinates (already in the
// orientation the user sees), its RandR rotation bits and its mode size (the
// output's native orientation). Falls back to the first connected output with
// a CRTC when no primary is set, and to the whole screen without RandR.
// Nothing when RandR knows no usable output or refuses the query.
struct PrimaryOutput {
  int x = 0;
  int y = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::uint16_t rotation = 1;  // XCB_RANDR_ROTATION_ROTATE_0
  std::uint32_t modeWidth = 0;
  std::uint32_t modeHeight = 0;
};
std::optional<PrimaryOutput> queryPrimaryOutput(X11Connection& connection);

// round(Xft.dpi / 96 * 100) from the server's resource database (the root
// window's RESOURCE_MANAGER property); 100 when Xft.dpi is unset; 0 when it is
// present but not a positive number.
std::uint32_t scalePercent(X11Connection& connection);

// True while the X screen saver is on (blanked or locked); false when the
// server has no screen saver extension. Raises X11RequestError when the
// server refuses the query.
bool screenSaverActive(X11Connection& connection);

// The same question in two halves, so that its answer can ride on the caller's
// next round trip: askScreenSaver sends the query (nothing when the server has
// no screen saver extension; raises X11ConnectionLost), screenSaverOn reads the
// answer and raises like screenSaverActive.
using ScreenSaverQuery = std::optional<xcb_screensaver_query_info_cookie_t>;
ScreenSaverQuery askScreenSaver(X11Connection& connection);
bool screenSaverOn(X11Connection& connection, ScreenSaverQuery query);

}  // namespace lumaro::remote::platform
