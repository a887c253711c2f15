#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "input/cursor_image.h"
#include "window/viewer_renderer.h"

namespace lumaro::remote {

class BufferedLogger;

// One thing that happened to the Viewer window, in the window system's order.
struct WindowEvent {
  enum class Type {
    Resized,  // the client size changed (also after leaving the minimised state)
    Minimized,
    Restored,
    Exposed,  // the contents must be drawn again
    Close,    // the user asked to close the window
    FocusGained,
    FocusLost,
    Key,
    MouseMove,
    MouseButton,
    Wheel,
    RendererLost,  // the render device or its targets were reset
  };
  Type type = Type::Exposed;
  // Key: the key's USB HID usage id (SDL scancodes are those ids).
  std::uint32_t usage = 0;
  bool down = false;    // Key, MouseButton
  bool repeat = false;  // Key: the window system's auto-repeat
  // MouseMove, MouseButton, Wheel: client pixel position.
  int x = 0;
  int y = 0;
  int button = 0;  // MouseButton: 0 left, 1 right, 2 middle
  int clicks = 1;  // MouseButton: 2 for the second press of a double click
  // Wheel: amounts in 120ths of a notch; vertical positive away from the user,
  // horizontal positive to the right.
  int wheelX = 0;
  int wheelY = 0;
  std::string reason;  // RendererLost
};

// The window system behind the Viewer window: a top-level resizable window, its events,
// borderless full screen, keyboard grab and the renderer. Created, used and destroyed on
// the UI thread that ticks the window. Defined in the platform layer (SDL2).
class NativeWindow {
 public:
  virtual ~NativeWindow() = default;

  virtual void show() = 0;
  virtual void hide() = 0;
  // The events that arrived for this window since the last call; never waits.
  virtual std::vector<WindowEvent> pollEvents() = 0;
  // Client size in pixels; empty when it cannot be read.
  virtual std::optional<std::pair<int, int>> clientSize() const = 0;
  // The outer size including the frame the window manager draws.
  virtual std::pair<int, int> outerSize() const = 0;
  virtual bool minimized() const = 0;
  // Whether the window has the keyboard focus (it is in front).
  virtual bool focused() const = 0;
  virtual void takeFocus() = 0;
  // Entering covers the window's display without a frame and saves the placement;
  // leaving restores the saved placement with the frame.
  virtual void setFullScreen(bool on) = 0;
  // While on and focused, system key combinations come to this window.
  virtual void setKeyboardGrab(bool on) = 0;
  // While on, mouse events keep coming when the pointer leaves the window.
  virtual void setMouseCapture(bool on) = 0;
  virtual bool capsLockOn() const = 0;
  // Makes image (straight BGRA, hot spot inside) the pointer's shape over the client area
  // in place of the previous remote cursor, which is freed. False when the window system
  // refuses; the previous shape then stays.
  virtual bool setCursor(const CursorImage& image) = 0;
  // The renderer for this window; its device is created on first use.
  virtual std::unique_ptr<ViewerRenderer> createRenderer(
      std::shared_ptr<BufferedLogger> logger) = 0;
};

// Creates the window, not yet shown, with title (UTF-8) and an outer size of
// width x height. Null when the window system refuses (no display, for example); the
// reason is logged at ImageStream, error, when logger is set.
std::unique_ptr<NativeWindow> openNativeWindow(const std::string& title, int width, int height,
                                               BufferedLogger* logger);

}  // namespace lumaro::remote
