// The Viewer window over SDL2's video subsystem (X11 here; Wayland through SDL later).

#include <SDL.h>

#include <algorithm>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "logging/buffered_logger.h"
#include "window/linux/sdl_renderer.h"
#include "window/native_window.h"

// Last: Xlib's macros (None, Status, ...) would break the headers above.
#include <SDL_syswm.h>
#include <X11/Xlib.h>

namespace lumaro::remote {
namespace {

class SdlWindow;

// SDL has one event queue per process; each event goes to the window it names. Windows
// are created and destroyed on the UI thread, which is the only one that pumps.
std::map<Uint32, SdlWindow*>& liveWindows() {
  static std::map<Uint32, SdlWindow*> windows;
  return windows;
}

int mouseButtonIndex(Uint8 button) {
  switch (button) {
    case SDL_BUTTON_LEFT:
      return 0;
    case SDL_BUTTON_RIGHT:
      return 1;
    case SDL_BUTTON_MIDDLE:
      return 2;
    default:
      return -1;
  }
}

// SDL's precise wheel amounts are fractions of a notch; the design counts 120ths.
// Bounded like a 16-bit wheel delta, so no sum of amounts overflows.
int wheelUnits(float notches) {
  const float units = notches * 120.0f;
  if (!(units > -32768.0f)) return units < 0 ? -32768 : 0;  // also NaN
  return static_cast<int>(SDL_lroundf(std::min(units, 32767.0f)));
}

class SdlWindow final : public NativeWindow {
 public:
  explicit SdlWindow(SDL_Window* window) : window_(window), id_(SDL_GetWindowID(window)) {
    liveWindows()[id_] = this;
  }

  ~SdlWindow() override {
    liveWindows().erase(id_);
    if (cursor_ != nullptr) {
      SDL_SetCursor(SDL_GetDefaultCursor());
      SDL_FreeCursor(cursor_);
    }
    SDL_SetWindowKeyboardGrab(window_, SDL_FALSE);
    if (captured_) SDL_CaptureMouse(SDL_FALSE);
    SDL_DestroyWindow(window_);
    SDL_QuitSubSystem(SDL_INIT_VIDEO);
  }

  void show() override {
    SDL_ShowWindow(window_);
    SDL_RaiseWindow(window_);
  }
  void hide() override { SDL_HideWindow(window_); }

  std::vector<WindowEvent> pollEvents() override {
    SDL_Event event;
    while (SDL_PollEvent(&event) != 0) dispatch(event);
    return std::exchange(pending_, {});
  }

  std::optional<std::pair<int, int>> clientSize() const override {
    int width = 0;
    int height = 0;
    SDL_GetWindowSizeInPixels(window_, &width, &height);
    return std::pair{width, height};
  }

  std::pair<int, int> outerSize() const override {
    int width = 0;
    int height = 0;
    SDL_GetWindowSize(window_, &width, &height);
    int top = 0, left = 0, bottom = 0, right = 0;
    if (SDL_GetWindowBordersSize(window_, &top, &left, &bottom, &right) == 0) {
      width += left + right;
      height += top + bottom;
    }
    return {width, height};
  }

  bool minimized() const override {
    return (SDL_GetWindowFlags(window_) & SDL_WINDOW_MINIMIZED) != 0;
  }
  bool focused() const override {
    return (SDL_GetWindowFlags(window_) & SDL_WINDOW_INPUT_FOCUS) != 0;
  }
  void takeFocus() override { SDL_RaiseWindow(window_); }

  void setFullScreen(bool on) override {
    if (on) {
      SDL_GetWindowPosition(window_, &saved_.x, &saved_.y);
      SDL_GetWindowSize(window_, &saved_.w, &saved_.h);
      // Borderless over the whole rectangle of the window's display (not its work area),
      // through the window manager's own full-screen state where there is one, so panels
      // stay below; by hand where SDL cannot.
      if (SDL_SetWindowFullscreen(window_, SDL_WINDOW_FULLSCREEN_DESKTOP) == 0) return;
      SDL_Rect display{};
      const int index = SDL_GetWindowDisplayIndex(window_);
      if (index < 0 || SDL_GetDisplayBounds(index, &display) != 0) return;
      SDL_SetWindowBordered(window_, SDL_FALSE);
      SDL_SetWindowPosition(window_, display.x, display.y);
      SDL_SetWindowSize(window_, display.w, display.h);
    } else {
      SDL_SetWindowFullscreen(window_, 0);
      SDL_SetWindowBordered(window_, SDL_TRUE);
      SDL_SetWindowSize(window_, saved_.w, saved_.h);
      SDL_SetWindowPosition(window_, saved_.x, saved_.y);
    }
  }

  void setKeyboardGrab(bool on) override {
    SDL_SetWindowKeyboardGrab(window_, on ? SDL_TRUE : SDL_FALSE);
  }

  void setMouseCapture(bool on) override {
    if (on == captured_) return;
    captured_ = on;
    SDL_CaptureMouse(on ? SDL_TRUE : SDL_FALSE);
  }

  bool capsLockOn() const override { return (SDL_GetModState() & KMOD_CAPS) != 0; }

  bool setCursor(const CursorImage& image) override {
    // SDL copies the pixels into the cursor, so the surface only borrows them.
    SDL_Surface* surface = SDL_CreateRGBSurfaceWithFormatFrom(
        const_cast<std::uint8_t*>(image.pixels.data()), static_cast<int>(image.width),
        static_cast<int>(image.height), 32, static_cast<int>(image.width) * 4,
        SDL_PIXELFORMAT_BGRA32);
    if (surface == nullptr) return false;
    SDL_Cursor* cursor = SDL_CreateColorCursor(surface, image.hotspotX, image.hotspotY);
    SDL_FreeSurface(surface);
    if (cursor == nullptr) return false;
    // SDL shows one cursor for whichever of its windows has the pointer; the frame and
    // the world outside keep their own.
    SDL_SetCursor(cursor);
    if (cursor_ != nullptr) SDL_FreeCursor(cursor_);
    cursor_ = cursor;
    return true;
  }

  std::unique_ptr<ViewerRenderer> createRenderer(std::shared_ptr<BufferedLogger> logger) override {
    return openSdlRenderer(window_, std::move(logger));
  }

  void push(WindowEvent event) { pending_.push_back(std::move(event)); }

 private:
  // Hands one event of the process queue to the window it belongs to.
  static void dispatch(const SDL_Event& event) {
    if (event.type == SDL_RENDER_TARGETS_RESET || event.type == SDL_RENDER_DEVICE_RESET) {
      WindowEvent lost;
      lost.type = WindowEvent::Type::RendererLost;
      lost.reason =
          event.type == SDL_RENDER_DEVICE_RESET ? "render device reset" : "render targets reset";
      for (auto& [id, window] : liveWindows()) window->push(lost);
      return;
    }
    Uint32 id = 0;
    WindowEvent out;
    switch (event.type) {
      case SDL_WINDOWEVENT:
        id = event.window.windowID;
        switch (event.window.event) {
          case SDL_WINDOWEVENT_SIZE_CHANGED:
            out.type = WindowEvent::Type::Resized;
            break;
          case SDL_WINDOWEVENT_MINIMIZED:
            out.type = WindowEvent::Type::Minimized;
            break;
          case SDL_WINDOWEVENT_RESTORED:
            out.type = WindowEvent::Type::Restored;
            break;
          case SDL_WINDOWEVENT_EXPOSED:
          case SDL_WINDOWEVENT_SHOWN:
            out.type = WindowEvent::Type::Exposed;
            break;
          case SDL_WINDOWEVENT_DISPLAY_CHANGED:
            // Another display may have another scale: the Host hears the size again.
            out.type = WindowEvent::Type::Resized;
            break;
          case SDL_WINDOWEVENT_CLOSE:
            out.type = WindowEvent::Type::Close;
            break;
          case SDL_WINDOWEVENT_FOCUS_GAINED:
            out.type = WindowEvent::Type::FocusGained;
            break;
          case SDL_WINDOWEVENT_FOCUS_LOST:
            out.type = WindowEvent::Type::FocusLost;
            break;
          default:
            return;
        }
        break;
      case SDL_KEYDOWN:
      case SDL_KEYUP:
        id = event.key.windowID;
        out.type = WindowEvent::Type::Key;
        out.usage = static_cast<std::uint32_t>(event.key.keysym.scancode);
        out.down = event.type == SDL_KEYDOWN;
        out.repeat = event.key.repeat != 0;
        break;
      case SDL_MOUSEMOTION:
        id = event.motion.windowID;
        out.type = WindowEvent::Type::MouseMove;
        out.x = event.motion.x;
        out.y = event.motion.y;
        break;
      case SDL_MOUSEBUTTONDOWN:
      case SDL_MOUSEBUTTONUP:
        id = event.button.windowID;
        out.type = WindowEvent::Type::MouseButton;
        out.button = mouseButtonIndex(event.button.button);
        if (out.button < 0) return;
        out.down = event.type == SDL_MOUSEBUTTONDOWN;
        out.clicks = event.button.clicks;
        out.x = event.button.x;
        out.y = event.button.y;
        break;
      case SDL_MOUSEWHEEL: {
        id = event.wheel.windowID;
        out.type = WindowEvent::Type::Wheel;
        const float sign = event.wheel.direction == SDL_MOUSEWHEEL_FLIPPED ? -1.0f : 1.0f;
        out.wheelX = wheelUnits(event.wheel.preciseX * sign);
        out.wheelY = wheelUnits(event.wheel.preciseY * sign);
        out.x = event.wheel.mouseX;
        out.y = event.wheel.mouseY;
        break;
      }
      default:
        return;
    }
    const auto found = liveWindows().find(id);
    if (found != liveWindows().end()) found->second->push(std::move(out));
  }

  SDL_Window* const window_;
  const Uint32 id_;
  std::vector<WindowEvent> pending_;
  SDL_Rect saved_{0, 0, 0, 0};
  bool captured_ = false;
  SDL_Cursor* cursor_ = nullptr;  // the remote cursor; freed with the window
};

// SDL gives the window manager the title only through the C library's locale: it converts
// the UTF-8 title to the locale's character set first and, when a character does not
// convert (any non-ASCII one in a program that never called setlocale), sets no title at
// all. _NET_WM_NAME, which window managers show, is UTF-8 whatever the locale.
void setUtf8Title(SDL_Window* window, const std::string& title) {
  SDL_SysWMinfo info;
  SDL_VERSION(&info.version);
  if (SDL_GetWindowWMInfo(window, &info) != SDL_TRUE || info.subsystem != SDL_SYSWM_X11) return;
  Display* display = info.info.x11.display;
  const Atom name = XInternAtom(display, "_NET_WM_NAME", False);
  const Atom utf8 = XInternAtom(display, "UTF8_STRING", False);
  XChangeProperty(display, info.info.x11.window, name, utf8, 8, PropModeReplace,
                  reinterpret_cast<const unsigned char*>(title.data()),
                  static_cast<int>(title.size()));
  XFlush(display);
}

}  // namespace

std::unique_ptr<NativeWindow> openNativeWindow(const std::string& title, int width, int height,
                                               BufferedLogger* logger) {
  // A library inside someone else's program: leave its signals, screen saver and
  // text-input method alone.
  SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
  SDL_SetHint(SDL_HINT_VIDEO_ALLOW_SCREENSAVER, "1");
  // The click that brings the window to front is also a click on the remote desktop.
  SDL_SetHint(SDL_HINT_MOUSE_FOCUS_CLICKTHROUGH, "1");
  // Full screen stays up when the window loses the focus (a second monitor, a dialog).
  SDL_SetHint(SDL_HINT_VIDEO_MINIMIZE_ON_FOCUS_LOSS, "0");
  if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) {
    if (logger != nullptr) {
      logger->log(LogCategory::ImageStream, LogLevel::Error,
                  std::string("Create Viewer window failed (SDL: ") + SDL_GetError() + ")");
    }
    return nullptr;
  }
  SDL_Window* window =
      SDL_CreateWindow(title.c_str(), SDL_WINDOWPOS_UNDEFINED, SDL_WINDOWPOS_UNDEFINED, width,
                       height, SDL_WINDOW_RESIZABLE | SDL_WINDOW_HIDDEN);
  if (window == nullptr) {
    if (logger != nullptr) {
      logger->log(LogCategory::ImageStream, LogLevel::Error,
                  std::string("Create Viewer window failed (SDL: ") + SDL_GetError() + ")");
    }
    SDL_QuitSubSystem(SDL_INIT_VIDEO);
    return nullptr;
  }
  setUtf8Title(window, title);
  SDL_StopTextInput();  // key events only; no input method composes text here
  // SDL sizes the client area; the size asked for is the outer one, frame included, so
  // the window covers what the user expects on screen.
  int top = 0, left = 0, bottom = 0, right = 0;
  if (SDL_GetWindowBordersSize(window, &top, &left, &bottom, &right) == 0) {
    SDL_SetWindowSize(window, std::max(width - left - right, 1),
                      std::max(height - top - bottom, 1));
  }
  return std::make_unique<SdlWindow>(window);
}

}  // namespace lumaro::remote
