#pragma once

#include "desktop/display_resolution.h"

namespace lumaro::remote {

// Geometry of the Host's primary display (X11: the RandR primary output's
// rectangle, scale = round(Xft.dpi / 96 * 100), 100 when unset). Any thread may
// call it; it opens and closes its own display connection. Raises "Cannot query
// native display geometry" when the display cannot be reached, otherwise as
// displayResolutionFromPixels. Defined in the platform layer.
DisplayResolution nativeDisplayResolution();

}  // namespace lumaro::remote
