#pragma once

namespace lumaro::remote {

// Whether this device's display can be shared, asked when Host mode is switched on so
// that a Host without one is refused at once instead of advertising itself as ready and
// failing every session. Returns when the display can be reached; raises otherwise with
// a text that names the display. X11: $DISPLAY, "Host mode needs an X display: DISPLAY
// is not set" or "Host mode needs an X display: cannot connect to DISPLAY=<name>".
// Defined in the platform layer.
void checkHostDisplay();

}  // namespace lumaro::remote
