#pragma once

#include <X11/Xlib.h>

#include <cstdint>
#include <memory>
#include <optional>

// Small X11 helpers shared by the capture, geometry and input-desktop code.
namespace lumaro::remote::platform {

// One connection to $DISPLAY. A lost server connection no longer ends the
// process: the connection is marked lost and later requests fail.
class X11Connection {
 public:
  // Null when the display cannot be reached.
  static std::unique_ptr<X11Connection> open();
  ~X11Connection();
  X11Connection(const X11Connection&) = delete;
  X11Connection& operator=(const X11Connection&) = delete;

  Display* get() const { return display_; }
  bool lost() const { return lost_; }

 private:
  explicit X11Connection(Display* display);
  static void markLost(Display*, void* self);

  Display* display_;
  bool lost_ = false;
};

// Records X protocol errors raised on this thread while it lives instead of
// letting Xlib's default handler end the process. sync() waits for the server
// and returns the first error code seen (0 when none); code() reads it without
// waiting.
class X11ErrorTrap {
 public:
  // settle: wait for the server first so errors of earlier requests are not
  // counted. A trap around one request that waits for its reply anyway (such as
  // XShmGetImage) can skip both round trips with settle = false.
  explicit X11ErrorTrap(Display* display, bool settle = true);
  ~X11ErrorTrap();
  X11ErrorTrap(const X11ErrorTrap&) = delete;
  X11ErrorTrap& operator=(const X11ErrorTrap&) = delete;
  int sync();
  int code() const { return code_; }

 private:
  Display* display_;
  bool settle_;
  int code_ = 0;
  int* previous_ = nullptr;
};

// The primary output's rectangle in root coordinates (already in the
// orientation the user sees), its RandR rotation bits and its mode size (the
// output's native orientation). Falls back to the first connected output with
// a CRTC when no primary is set, and to the whole screen without RandR.
struct PrimaryOutput {
  int x = 0;
  int y = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::uint16_t rotation = 1;  // RR_Rotate_0
  std::uint32_t modeWidth = 0;
  std::uint32_t modeHeight = 0;
};
std::optional<PrimaryOutput> queryPrimaryOutput(Display* display);

// round(Xft.dpi / 96 * 100) from the server's resource database; 100 when
// Xft.dpi is unset; 0 when it is present but not a positive number.
std::uint32_t scalePercent(Display* display);

// The input-desktop check on an open connection (see checkInputDesktop()).
void checkInputDesktopOn(Display* display);

}  // namespace lumaro::remote::platform
