#pragma once

#include <memory>
#include <optional>
#include <span>

#include "input/cursor_image.h"

namespace lumaro::remote {

// The Host's current cursor shape (X11: XFixes). The platform file sits in linux/; a
// test can supply its own.
//
// Threads: one thread at a time (the Host session's supervisor). Connects to the display
// on first use and again after the connection was lost.
class CursorCapture {
 public:
  virtual ~CursorCapture() = default;

  // The cursor as drawn now: a 1 x 1 fully transparent image with hot spot (0, 0) while
  // the cursor is hidden (no visible pixel); nothing when it cannot be read (no display)
  // or is larger than 512 pixels in either direction. Never raises.
  virtual std::optional<CursorImage> capture() = 0;
};

// The platform's capture on $DISPLAY.
std::unique_ptr<CursorCapture> openCursorCapture();

// A platform cursor in 32-bit ARGB words with premultiplied alpha (XFixes' form), as a
// CursorImage: straight BGRA, hot spot clamped into the image, the hidden case above;
// nothing for a width or height of 0 or above 512 or a pixel count that does not match.
std::optional<CursorImage> cursorFromPremultipliedArgb(std::uint32_t width, std::uint32_t height,
                                                       std::int32_t hotspotX, std::int32_t hotspotY,
                                                       std::span<const std::uint32_t> argb);

}  // namespace lumaro::remote
