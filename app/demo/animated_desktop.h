#pragma once

#include <atomic>
#include <string>

namespace lumaro::remote::app {

// Draws moving content into the root window of an X display until stop is set: colour
// bars sliding sideways, a square bouncing across the screen and a large clock with
// milliseconds, so that a Viewer shows at a glance how smooth and how late its picture
// is. Frames are drawn off screen and copied in one request, about 60 a second.
// Returns 0, or 1 with a message on stderr when the display cannot be opened.
int runAnimatedDesktop(const std::string& display, const std::atomic<bool>& stop);

}  // namespace lumaro::remote::app
