// Cursor capture through XFixes on a private Xvfb: a cursor defined by an X client comes
// back with its shape and hot spot, a blank one as the hidden cursor, an oversized one
// not at all, and a lost display gives nothing.

#include <gtest/gtest.h>
// After gtest: Xlib defines None and other short names as macros.
#include <X11/Xlib.h>

#include <chrono>
#include <memory>
#include <thread>
#include <vector>

#include "input/cursor_capture.h"
#include "testing/xvfb_fixture.h"

namespace lumaro::remote {
namespace {

using testing::XvfbFixture;

// Defines core cursors on the root window from 1-bit shapes, as an application would.
class RootCursor {
 public:
  RootCursor() : display_(XOpenDisplay(nullptr)) {
    if (display_ == nullptr) throw std::runtime_error("cannot open display");
  }
  ~RootCursor() { XCloseDisplay(display_); }

  // shape(x, y) -> 0 transparent, 1 black, 2 white.
  template <typename Shape>
  void define(unsigned width, unsigned height, unsigned hotX, unsigned hotY, Shape shape) {
    const Window root = DefaultRootWindow(display_);
    const Pixmap source = XCreatePixmap(display_, root, width, height, 1);
    const Pixmap mask = XCreatePixmap(display_, root, width, height, 1);
    GC gc = XCreateGC(display_, source, 0, nullptr);
    for (const Pixmap target : {source, mask}) {
      XSetForeground(display_, gc, 0);
      XFillRectangle(display_, target, gc, 0, 0, width, height);
    }
    XSetForeground(display_, gc, 1);
    for (unsigned y = 0; y < height; ++y) {
      for (unsigned x = 0; x < width; ++x) {
        const int value = shape(x, y);
        if (value != 0) XDrawPoint(display_, mask, gc, static_cast<int>(x), static_cast<int>(y));
        if (value == 1) XDrawPoint(display_, source, gc, static_cast<int>(x), static_cast<int>(y));
      }
    }
    XColor black{}, white{};
    white.red = white.green = white.blue = 0xFFFF;
    // The source's set bits take the foreground: black where the shape says 1.
    const Cursor cursor = XCreatePixmapCursor(display_, source, mask, &black, &white, hotX, hotY);
    XDefineCursor(display_, root, cursor);
    XFreeCursor(display_, cursor);
    XFreeGC(display_, gc);
    XFreePixmap(display_, source);
    XFreePixmap(display_, mask);
    XSync(display_, False);
  }

 private:
  Display* display_;
};

// The server switches the shown cursor when it processes the definition; poll for it.
std::optional<CursorImage> captureUntil(CursorCapture& capture, std::uint32_t width) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  std::optional<CursorImage> image = capture.capture();
  while ((!image || image->width != width) && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    image = capture.capture();
  }
  return image;
}

class XFixesCursor : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!XvfbFixture::available()) GTEST_SKIP() << "Xvfb is not installed (package xvfb)";
    xvfb_ = std::make_unique<XvfbFixture>(640, 480);
    root_ = std::make_unique<RootCursor>();
    capture_ = openCursorCapture();
  }

  std::unique_ptr<XvfbFixture> xvfb_;
  std::unique_ptr<RootCursor> root_;
  std::unique_ptr<CursorCapture> capture_;
};

TEST_F(XFixesCursor, DefinedCursorComesBackWithItsShapeAndHotSpot) {
  // A 24 x 20 frame: black border, white inside, transparent right half.
  const auto shape = [](unsigned x, unsigned y) {
    if (x >= 12) return 0;
    return (x == 0 || y == 0 || x == 11 || y == 19) ? 1 : 2;
  };
  root_->define(24, 20, 5, 7, shape);
  const auto image = captureUntil(*capture_, 24);
  ASSERT_TRUE(image);
  EXPECT_EQ(image->width, 24u);
  EXPECT_EQ(image->height, 20u);
  EXPECT_EQ(image->hotspotX, 5);
  EXPECT_EQ(image->hotspotY, 7);
  int mismatches = 0;
  for (unsigned y = 0; y < 20; ++y) {
    for (unsigned x = 0; x < 24; ++x) {
      const std::uint8_t* pixel = &image->pixels[(y * 24 + x) * 4];
      const int value = shape(x, y);
      const std::uint8_t colour = value == 2 ? 0xFF : 0;
      const std::uint8_t alpha = value == 0 ? 0 : 0xFF;
      if (pixel[0] != colour || pixel[1] != colour || pixel[2] != colour || pixel[3] != alpha) {
        ++mismatches;
      }
    }
  }
  EXPECT_EQ(mismatches, 0);
}

TEST_F(XFixesCursor, BlankCursorIsHiddenAndOversizedIsNotSent) {
  root_->define(16, 16, 0, 0, [](unsigned, unsigned) { return 0; });
  const auto hidden = captureUntil(*capture_, 1);
  ASSERT_TRUE(hidden);
  EXPECT_EQ(*hidden, (CursorImage{1, 1, {0, 0, 0, 0}, 0, 0}));

  root_->define(600, 40, 0, 0, [](unsigned, unsigned) { return 1; });
  // The server shows it (its own view of the cursor says so) but capture gives nothing.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  bool hiddenStill = true;
  while (hiddenStill && std::chrono::steady_clock::now() < deadline) {
    const auto image = capture_->capture();
    hiddenStill = image.has_value() && image->width == 1;
    if (hiddenStill) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_FALSE(capture_->capture().has_value());

  root_->define(40, 600, 0, 0, [](unsigned, unsigned) { return 1; });
  EXPECT_FALSE(capture_->capture().has_value());
  root_->define(512, 512, 511, 511, [](unsigned, unsigned) { return 2; });
  const auto largest = captureUntil(*capture_, 512);
  ASSERT_TRUE(largest);
  EXPECT_EQ(largest->hotspotX, 511);
}

TEST_F(XFixesCursor, LostDisplayGivesNothing) {
  ASSERT_TRUE(capture_->capture().has_value());
  root_.reset();
  xvfb_->killServer();
  EXPECT_FALSE(capture_->capture().has_value());
  EXPECT_FALSE(capture_->capture().has_value());
}

}  // namespace
}  // namespace lumaro::remote
