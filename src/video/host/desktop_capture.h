#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <stop_token>

#include "video/host/desktop_frame.h"
#include "video/output_size.h"

namespace lumaro::remote {

// Captures the primary display as BGRA pictures in the orientation the user
// sees, lent in place (DesktopFrame) so that no stage copies a whole picture
// before converting it. One object per streaming run, created, used and destroyed on that run's
// thread. Every failure raises a std::runtime_error with the designed text and
// leaves the object unusable; display changes need a new object. The platform
// implementation comes from openDesktopCapture(); tests substitute their own.
class DesktopCapture {
 public:
  static constexpr std::chrono::milliseconds kMaxWait{16};

  virtual ~DesktopCapture() = default;

  // Size of the primary output's desktop rectangle.
  virtual VideoSize desktopSize() const = 0;

  // Waits at most maxWait (clamped to 0..kMaxWait) for new desktop content.
  // Returns a picture when the content changed since the last picture (the
  // first call always returns one, without waiting), nothing on a time-out,
  // when nothing changed, or when stop is requested. The picture is lent: its
  // bytes stay unchanged until the picture after next is returned, and two
  // pictures returned one after the other never share bytes. Checks the input desktop on
  // every call. Raises "Desktop format/size changed; stop video session" when
  // the output changes size or rotation.
  virtual std::optional<DesktopFrame> acquire(std::stop_token stop,
                                              std::chrono::milliseconds maxWait) = 0;
};

// Opens the platform's capture of the primary display (X11: MIT-SHM reads of
// the primary RandR output's rectangle of the root window, XDamage to know when
// nothing changed). Checks the input desktop, finds the primary output and
// validates its geometry. Raises e.g. "Primary display not available for
// Desktop Duplication", "Desktop exceeds capture memory limit",
// "Unsupported output rotation", "Display geometry changed during capture
// startup: desktop=WxH texture=WxH rotation=R", or an input-desktop message.
// Defined in the platform layer.
std::unique_ptr<DesktopCapture> openDesktopCapture();

}  // namespace lumaro::remote
