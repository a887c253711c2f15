/*
 * Runs one native Viewer window from the UI thread's tick: update drains the window's events into
 * handle first, then applies the service status, polls the FrameSize debounce and paints last, so
 * each paint sees the newest events and image. The flags needsPaint_, focused_, inputEnabled_ and
 * hidden_ are shared by every path: canSendInput combines the last three to gate keys, wheel and
 * the keyboard grab, and hidden_ also stops painting and size reports. Ending a session only hides
 * the window, and a run of kFailuresToGiveUp render exceptions in a row ends it the same way as
 * the close button.
 */
#include "window/viewer_window.h"

#include <chrono>
#include <utility>

#include "logging/buffered_logger.h"
#include "window/letterbox.h"

namespace lumaro::remote {
namespace {

// The keys of the two hot keys, as USB HID usage ids (SDL scancodes).
constexpr std::uint32_t kUsageF11 = 0x44;
// F12 on its own travels to the Host like any other key; handleKey only treats it as the
// disconnect hot key while InputCapture reports Shift and Alt held.
constexpr std::uint32_t kUsageF12 = 0x45;

}  // namespace

// A null window from openNativeWindow is passed on as is; the constructor and every method check
// window_ or are reached only through update, which returns at once without one.
std::unique_ptr<ViewerWindow> ViewerWindow::create(Calls calls,
                                                   std::shared_ptr<BufferedLogger> logger,
                                                   bool interactive) {
  auto window = openNativeWindow(kTitle, kOuterWidth, kOuterHeight, logger.get());
  return std::make_unique<ViewerWindow>(std::move(calls), std::move(logger), std::move(window),
                                        interactive, base::steadyClock());
}

// stats_ reads clock_ in its initializer, which works only because clock_ is declared, and so
// initialized, before stats_.
ViewerWindow::ViewerWindow(Calls calls, std::shared_ptr<BufferedLogger> logger,
                           std::unique_ptr<NativeWindow> window, bool interactive,
                           std::shared_ptr<base::Clock> clock)
    : calls_(std::move(calls)),
      logger_(std::move(logger)),
      window_(std::move(window)),
      clock_(std::move(clock)),
      stats_("SDL2", clock_->nowNs()) {
  // A non-interactive window is never shown and keeps focused_ false, so canSendInput stays false
  // until a FocusGained event arrives.
  if (window_ && interactive) {
    window_->show();
    focused_ = window_->focused();
  }
}

// The grab is dropped first, then the renderer is reset before the window it draws into; nothing
// here calls the service.
ViewerWindow::~ViewerWindow() {
  if (window_) window_->setKeyboardGrab(false);
  renderer_.reset();
  window_.reset();
}

void ViewerWindow::update(const ServiceStatus& status) {
  if (!window_) return;
  // Events are handled before the status is read, so a Close or FocusLost from this batch already
  // changes hidden_ and focused_ for the rest of the tick.
  for (const WindowEvent& event : window_->pollEvents()) handle(event, clock_->nowNs());

  const std::int64_t now = clock_->nowNs();
  const bool minimized = window_->minimized();
  // A closed (hidden) window waits for the tick that destroys it; it tells no one its size.
  const bool stream = !hidden_ && status.streaming && status.role == SessionRole::Viewer &&
                      status.frameSizeSupported;
  // Serial 0 means no stream: the window is hidden, not a streaming Viewer, or the Host lacks
  // FrameSize support; in the tests, a serial going from 7 to 8 gets the current client size sent
  // again under serial 8.
  frameSize_.setStream(stream ? status.sessionSerial : 0, now, minimized);

  stats_.tick(PresentationStatus{status.decodedFrames, status.decodedPtsNs, status.queuedImages,
                                 status.stallRecoveries,
                                 status.latestImage ? status.latestImage->ptsNs : 0},
              minimized, now, logger_.get());

  showCursor(status.cursor);

  // Images are compared by object identity: a new shared_ptr, even a copy with the same pixels,
  // triggers a paint, while the same object ticked again does not.
  const auto previous = std::exchange(currentImage_, status.latestImage);
  // Input is released only when control goes from granted to withdrawn, so three ticks without
  // control give one reset, not three.
  if (inputEnabled_ && !status.canControl) releaseInput();
  inputEnabled_ = status.canControl;
  // Recomputed every tick because inputEnabled_ may just have changed.
  updateKeyboardGrab();
  if (currentImage_ != previous) needsPaint_ = true;

  frameSize_.poll(now, minimized, window_->clientSize(), calls_.sendFrameSize);
  if (needsPaint_) paint();
}

void ViewerWindow::showCursor(const std::shared_ptr<const CursorImage>& cursor) {
  // Identity again: the same cursor object is never set twice, and a null cursor leaves the
  // current shape alone.
  if (!cursor || cursor == shownCursor_) return;
  // Each shape is tried once; a refused one leaves the previous shape in place.
  shownCursor_ = cursor;
  const CursorImage& c = *cursor;
  // For example a 16x16 cursor with hot spot 16 fails (it must be below the width), and width *
  // height * 4 bytes of pixels are required: 32x32 needs 4096.
  const bool valid = c.width >= 1 && c.width <= kMaxCursorSize && c.height >= 1 &&
                     c.height <= kMaxCursorSize &&
                     c.pixels.size() == static_cast<std::size_t>(c.width) * c.height * 4 &&
                     c.hotspotX >= 0 && static_cast<std::uint32_t>(c.hotspotX) < c.width &&
                     c.hotspotY >= 0 && static_cast<std::uint32_t>(c.hotspotY) < c.height;
  if (valid) window_->setCursor(c);
}

void ViewerWindow::handle(const WindowEvent& event, std::int64_t nowNs) {
  using Type = WindowEvent::Type;
  switch (event.type) {
    case Type::Resized:
    case Type::Restored:
      needsPaint_ = true;
      // A Restored or Resized event may still find the window minimized; then any pending size
      // report is dropped instead of scheduled.
      if (window_->minimized()) {
        frameSize_.cancel();
      } else {
        frameSize_.schedule(nowNs, false);
      }
      break;
    case Type::Minimized:
      needsPaint_ = true;
      frameSize_.cancel();
      break;
    case Type::Exposed:
      needsPaint_ = true;
      break;
    // Close also ends the FrameSize stream before the session, so no size is sent after the
    // button.
    case Type::Close:
      closeRequested();
      break;
    case Type::FocusGained:
      focused_ = true;
      updateKeyboardGrab();
      break;
    case Type::FocusLost:
      // Input is released before the grab drops, so keys and buttons held at that moment are reset
      // on the Host.
      focused_ = false;
      releaseInput();
      updateKeyboardGrab();
      break;
    case Type::Key:
      handleKey(event);
      break;
    case Type::MouseMove:
    case Type::MouseButton:
    case Type::Wheel:
      handleMouse(event);
      break;
    // The renderer may not exist yet if nothing was painted; either way a repaint is requested.
    case Type::RendererLost:
      if (renderer_) renderer_->noteDeviceLoss(event.reason);
      needsPaint_ = true;
      break;
  }
}

void ViewerWindow::handleKey(const WindowEvent& event) {
  // F11 is checked before InputCapture sees the key, so its state never reaches the Host.
  if (event.usage == kUsageF11) {
    // Never sent; held down it toggles once.
    if (event.down && !event.repeat) toggleFullScreen();
    return;
  }
  // F12 also passes through InputCapture first; shiftAndAltHeld reflects the modifiers it recorded
  // from earlier key events.
  const auto key = input_.key(event.usage, event.down, event.repeat, window_->capsLockOn());
  // The hot key's down, repeats and up are all swallowed; only the first down acts.
  if (event.usage == kUsageF12 && input_.shiftAndAltHeld()) {
    if (event.down && !event.repeat) disconnectHotKey();
    return;
  }
  // Auto-repeats travel as further key-downs.
  if (key && canSendInput()) calls_.sendInput(*key);
}

void ViewerWindow::handleMouse(const WindowEvent& event) {
  // Button events, unlike moves, wheel and keys, do not need focus, so a click on an unfocused
  // window still reaches the Host.
  if (hidden_ || !inputEnabled_) return;
  // Computed per event from the current client size and image; it is empty when either is missing.
  const LetterboxRect rect = imageRect();
  switch (event.type) {
    case WindowEvent::Type::MouseMove:
      if (!focused_) return;
      if (const auto move = input_.mouseMove(rect, event.x, event.y)) calls_.sendInput(*move);
      break;
    case WindowEvent::Type::MouseButton: {
      // A click also brings the window to the front, as a click on any desktop window
      // does, so the keys typed next go to the remote desktop.
      if (event.down) window_->takeFocus();
      const auto button =
          input_.mouseButton(rect, event.button, event.down, event.clicks, event.x, event.y);
      if (button) {
        // Capture keeps a drag that leaves the client area delivering events until the last button
        // is up.
        if (button->down) window_->setMouseCapture(true);
        calls_.sendInput(*button);
      }
      // Checked even when no button input was produced, so capture never outlives the held
      // buttons.
      if (!input_.anyButtonHeld()) window_->setMouseCapture(false);
      break;
    }
    case WindowEvent::Type::Wheel:
      if (!focused_) return;
      // One wheel event can yield several scroll inputs.
      for (const NativeInput& scroll : input_.wheel(event.wheelX, event.wheelY)) {
        calls_.sendInput(scroll);
      }
      break;
    default:
      break;
  }
}

void ViewerWindow::toggleFullScreen() {
  window_->setFullScreen(!fullScreen_);
  fullScreen_ = !fullScreen_;
  needsPaint_ = true;
}

void ViewerWindow::disconnectHotKey() {
  // The reset is sent while still connected, then Host mode is turned off before the disconnect.
  releaseInput();
  calls_.setHostEnabled(false);
  calls_.disconnect();
}

void ViewerWindow::closeRequested() {
  frameSize_.endStream();
  endSession();
}

// hidden_ then makes the stream identity 0, stops paints and input, and updateKeyboardGrab sees
// canSendInput false and drops the grab.
void ViewerWindow::endSession() {
  // The window is only hidden: the next tick destroys it once streaming has ended.
  releaseInput();
  calls_.disconnect();
  window_->hide();
  hidden_ = true;
  updateKeyboardGrab();
}

void ViewerWindow::releaseInput() {
  // The Host is told first, then local key and button state is cleared and mouse capture ends.
  calls_.sendInputReset();
  input_.release();
  window_->setMouseCapture(false);
}

bool ViewerWindow::canSendInput() const { return !hidden_ && inputEnabled_ && focused_; }

void ViewerWindow::updateKeyboardGrab() {
  // The grab stands in for a low-level keyboard hook: Alt+Tab, Super and the like reach
  // the Host only while control is granted and the window is in front.
  window_->setKeyboardGrab(canSendInput());
}

LetterboxRect ViewerWindow::imageRect() const {
  const auto size = window_->clientSize();
  if (!currentImage_ || !size) return {};
  return letterboxRect(size->first, size->second, currentImage_->width, currentImage_->height);
}

// Created lazily on the first paint or capture, so a window that never paints never makes one.
void ViewerWindow::ensureRenderer() {
  if (!renderer_) renderer_ = window_->createRenderer(logger_);
}

void ViewerWindow::paint() {
  if (hidden_) return;
  const std::int64_t start = clock_->nowNs();
  ensureRenderer();
  try {
    // A false result (the tests return it while minimized) keeps needsPaint_ set, so every tick
    // presents again until one succeeds.
    const bool presented = renderer_->present(currentImage_);
    needsPaint_ = !presented;
    if (!presented) return;
    // Any successful present ends the failure streak: only consecutive throws count toward giving
    // up.
    consecutiveRenderFailures_ = 0;
    // Repaints of the same image (exposure, resize) are not counted as painted frames.
    if (currentImage_ && currentImage_ != lastPaintedImage_) {
      // Nanoseconds to milliseconds: 2'500'000 ns gives 2.5.
      stats_.recordPaint(currentImage_, static_cast<double>(clock_->nowNs() - start) / 1e6);
      lastPaintedImage_ = currentImage_;
    }
  } catch (const std::exception& error) {
    needsPaint_ = true;
    // Only the first failure of a streak is logged: two streaks give two lines.
    if (consecutiveRenderFailures_ == 0) {
      log(LogLevel::Error,
          std::string("Viewer DirectX rendering failed (no GDI fallback): ") + error.what());
    }
    // With kFailuresToGiveUp at 3, the third throw in a row hides the window; hidden_ then stops
    // further paint attempts.
    if (++consecutiveRenderFailures_ >= kFailuresToGiveUp) {
      // There is no fallback renderer: the session ends as with the close button.
      endSession();
    }
  }
}

BgraImage ViewerWindow::capture() {
  if (!window_) return {};
  ensureRenderer();
  try {
    // readBack is given currentImage_, which may be null.
    return renderer_->readBack(currentImage_);
  } catch (const std::exception& error) {
    log(LogLevel::Error, std::string("Viewer DirectX diagnostic capture failed: ") + error.what());
    return {};
  }
}

// Without a logger the message is dropped.
void ViewerWindow::log(LogLevel level, std::string message) const {
  if (logger_) logger_->log(LogCategory::ImageStream, level, std::move(message));
}

}  // namespace lumaro::remote
