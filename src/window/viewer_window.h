#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "base/clock.h"
#include "input/cursor_image.h"
#include "input/native_input.h"
#include "logging/log_types.h"
#include "session/service_status.h"
#include "window/frame_size_debounce.h"
#include "window/input_capture.h"
#include "window/native_window.h"
#include "window/viewer_renderer.h"
#include "window/viewer_window_stats.h"

namespace lumaro::remote {

class BufferedLogger;

// The native window that shows a streaming Viewer session: created by the native
// interface's tick when the service reports a streaming Viewer, fed the service's
// status copy on every tick, destroyed when streaming ends. It paints the newest image
// letterboxed, reports its client size to the Host (FrameSize, debounced), logs the
// presentation statistics, turns keyboard and mouse into input events while control is
// granted, and offers F11 (full screen) and Alt+Shift+F12 (Host mode off, disconnect).
//
// Everything runs on the UI thread that ticks it: the window system's events are taken
// at the start of each update, so a tick is also the window's message loop.
class ViewerWindow {
 public:
  // The service's operations the window calls (the service locks its own state).
  struct Calls {
    std::function<bool(std::uint32_t, std::uint32_t, std::uint64_t)> sendFrameSize;
    std::function<void(const NativeInput&)> sendInput;
    std::function<void()> sendInputReset;
    std::function<void(bool)> setHostEnabled;
    std::function<void()> disconnect;
  };

  static constexpr const char* kTitle =
      "Remote desktop \u2014 F11 full screen \u00b7 Alt+Shift+F12 disconnect";
  static constexpr int kOuterWidth = 1120;
  static constexpr int kOuterHeight = 720;
  static constexpr int kFailuresToGiveUp = 3;

  // Opens the platform window (shown when interactive). When the window system refuses,
  // the object exists without a window and every call does nothing. logger may be null.
  static std::unique_ptr<ViewerWindow> create(Calls calls, std::shared_ptr<BufferedLogger> logger,
                                              bool interactive);
  // Around an already opened window (null: none); tests pass their own clock.
  ViewerWindow(Calls calls, std::shared_ptr<BufferedLogger> logger,
               std::unique_ptr<NativeWindow> window, bool interactive,
               std::shared_ptr<base::Clock> clock);
  // Releases the keyboard grab, the renderer and the window; no call to the service.
  ~ViewerWindow();

  ViewerWindow(const ViewerWindow&) = delete;
  ViewerWindow& operator=(const ViewerWindow&) = delete;

  // One tick: the window's pending events, then the status (stream identity for the
  // FrameSize, statistics, image, control), the FrameSize timer, and a paint when needed.
  void update(const ServiceStatus& status);

  // The current image as drawn into the client area (diagnostic capture); empty without a
  // window or visible area, or when the read-back fails (logged).
  BgraImage capture();

  bool hasWindow() const { return window_ != nullptr; }
  NativeWindow* nativeWindow() const { return window_.get(); }
  ViewerRenderer* renderer() const { return renderer_.get(); }
  bool fullScreen() const { return fullScreen_; }
  bool hidden() const { return hidden_; }

 private:
  void handle(const WindowEvent& event, std::int64_t nowNs);
  // A cursor object not shown yet becomes the pointer's shape over the client area.
  void showCursor(const std::shared_ptr<const CursorImage>& cursor);
  void handleKey(const WindowEvent& event);
  void handleMouse(const WindowEvent& event);
  void toggleFullScreen();
  void disconnectHotKey();
  void closeRequested();
  // Releases input, disconnects and hides the window (close button, render failures).
  void endSession();
  void releaseInput();
  void paint();
  void ensureRenderer();
  bool canSendInput() const;
  void updateKeyboardGrab();
  LetterboxRect imageRect() const;
  void log(LogLevel level, std::string message) const;

  const Calls calls_;
  const std::shared_ptr<BufferedLogger> logger_;
  std::unique_ptr<NativeWindow> window_;
  std::unique_ptr<ViewerRenderer> renderer_;  // destroyed before the window it draws into
  const std::shared_ptr<base::Clock> clock_;

  FrameSizeDebounce frameSize_;
  ViewerWindowStats stats_;
  InputCapture input_;
  std::shared_ptr<const BgraImage> currentImage_;
  std::shared_ptr<const BgraImage> lastPaintedImage_;
  std::shared_ptr<const CursorImage> shownCursor_;
  bool needsPaint_ = true;
  bool inputEnabled_ = false;
  bool focused_ = false;
  bool fullScreen_ = false;
  bool hidden_ = false;
  bool mouseCaptured_ = false;
  int consecutiveRenderFailures_ = 0;
};

}  // namespace lumaro::remote
