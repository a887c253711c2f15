// DesktopCapture against a real private Xvfb server with known content, beside
// the geometry query and the input-desktop check it shares the display with.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "desktop/input_desktop.h"
#include "desktop/native_display_resolution.h"
#include "testing/error_of.h"
#include "testing/xcb_call_watch.h"
#include "testing/xvfb_fixture.h"
#include "video/host/desktop_capture.h"

// Last: Xlib defines None, which gtest uses as a name.
#include <X11/Xlib.h>

namespace lumaro::remote {
namespace {

using testing::errorOf;
using testing::XvfbFixture;

class X11CaptureTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!XvfbFixture::available()) GTEST_SKIP() << "Xvfb is not installed (package xvfb)";
    xvfb_ = std::make_unique<XvfbFixture>(1280, 720);
  }

  // acquire() until an image arrives or two seconds pass.
  static std::optional<DesktopFrame> acquireWithin(DesktopCapture& capture) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    std::stop_source never;
    while (std::chrono::steady_clock::now() < deadline) {
      if (auto image = capture.acquire(never.get_token(), DesktopCapture::kMaxWait)) return image;
    }
    return std::nullopt;
  }

  static std::uint32_t rgbAt(const DesktopFrame& image, std::uint32_t x, std::uint32_t y) {
    const std::uint8_t* p = &image.pixels[std::size_t{y} * image.pitch + std::size_t{x} * 4];
    return (std::uint32_t{p[2]} << 16) | (std::uint32_t{p[1]} << 8) | p[0];
  }

  std::unique_ptr<XvfbFixture> xvfb_;
};

TEST_F(X11CaptureTest, CapturesKnownContentAsTightBgra) {
  xvfb_->fillRect(0, 0, 1280, 720, 0x102030);
  xvfb_->fillRect(100, 50, 200, 100, 0xFF0000);
  xvfb_->fillRect(1279, 719, 1, 1, 0x00FF7F);
  const auto opened = openDesktopCapture();
  DesktopCapture& capture = *opened;
  EXPECT_EQ(capture.desktopSize(), (VideoSize{1280, 720}));
  const auto image = acquireWithin(capture);
  ASSERT_TRUE(image);
  ASSERT_EQ(image->width, 1280u);
  ASSERT_EQ(image->height, 720u);
  ASSERT_EQ(image->pitch, 1280u * 4u) << "rows without padding";
  ASSERT_EQ(image->pixels.size(), 1280u * 720u * 4u);
  struct Case {
    std::uint32_t x, y, rgb;
  } const cases[] = {{0, 0, 0x102030},      {99, 50, 0x102030},   {100, 50, 0xFF0000},
                     {299, 149, 0xFF0000},  {300, 149, 0x102030}, {100, 150, 0x102030},
                     {1279, 719, 0x00FF7F}, {1278, 719, 0x102030}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.x) + "," + std::to_string(c.y));
    EXPECT_EQ(rgbAt(*image, c.x, c.y), c.rgb);
  }
}

TEST_F(X11CaptureTest, ReportsNothingUntilTheScreenChanges) {
  xvfb_->fillRect(0, 0, 1280, 720, 0x000080);
  const auto opened = openDesktopCapture();
  DesktopCapture& capture = *opened;
  std::stop_source never;
  ASSERT_TRUE(capture.acquire(never.get_token(), DesktopCapture::kMaxWait))
      << "the first call always reads";
  for (int i = 0; i < 5; ++i) {
    EXPECT_FALSE(capture.acquire(never.get_token(), DesktopCapture::kMaxWait))
        << "nothing was drawn, call " << i;
  }
  xvfb_->fillRect(640, 360, 10, 10, 0xFFFFFF);
  const auto changed = acquireWithin(capture);
  ASSERT_TRUE(changed);
  EXPECT_EQ(rgbAt(*changed, 645, 365), 0xFFFFFFu);
  EXPECT_EQ(rgbAt(*changed, 0, 0), 0x000080u);
  EXPECT_FALSE(capture.acquire(never.get_token(), DesktopCapture::kMaxWait))
      << "the change was consumed";
}

// The streaming loop shortens the wait to keep its cadence; a zero wait still
// reports a change the server has announced.
TEST_F(X11CaptureTest, ShortenedWaitStillSeesChanges) {
  const auto opened = openDesktopCapture();
  DesktopCapture& capture = *opened;
  std::stop_source never;
  ASSERT_TRUE(capture.acquire(never.get_token(), std::chrono::milliseconds(0)))
      << "the first call always reads";
  EXPECT_FALSE(capture.acquire(never.get_token(), std::chrono::milliseconds(0)));
  xvfb_->fillRect(0, 0, 8, 8, 0x00FF00);
  std::optional<DesktopFrame> changed;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
  while (!changed && std::chrono::steady_clock::now() < deadline) {
    changed = capture.acquire(never.get_token(), std::chrono::milliseconds(0));
  }
  ASSERT_TRUE(changed);
  EXPECT_EQ(rgbAt(*changed, 4, 4), 0x00FF00u);
}

// A picture is lent in place: it must stay intact while the next one is read,
// and the next one must land in other bytes.
TEST_F(X11CaptureTest, LentPictureSurvivesTheNextCaptureAndPicturesDoNotAlias) {
  xvfb_->fillRect(0, 0, 1280, 720, 0x203040);
  const auto opened = openDesktopCapture();
  DesktopCapture& capture = *opened;
  const auto first = acquireWithin(capture);
  ASSERT_TRUE(first);
  const std::vector<std::uint8_t> firstBytes(first->pixels.begin(), first->pixels.end());

  const std::uint32_t colours[] = {0xFF0000, 0x00FF00, 0x0000FF};
  std::optional<DesktopFrame> previous = first;
  std::vector<std::uint8_t> previousBytes = firstBytes;
  for (const std::uint32_t colour : colours) {
    SCOPED_TRACE(colour);
    xvfb_->fillRect(0, 0, 1280, 720, colour);
    const auto next = acquireWithin(capture);
    ASSERT_TRUE(next);
    EXPECT_EQ(rgbAt(*next, 640, 360), colour);
    // The previous picture is still what it was when it was returned.
    EXPECT_TRUE(std::equal(previous->pixels.begin(), previous->pixels.end(), previousBytes.begin(),
                           previousBytes.end()));
    const auto* nextBegin = next->pixels.data();
    const auto* previousBegin = previous->pixels.data();
    EXPECT_TRUE(nextBegin + next->pixels.size() <= previousBegin ||
                previousBegin + previous->pixels.size() <= nextBegin)
        << "consecutive pictures share bytes";
    previousBytes.assign(next->pixels.begin(), next->pixels.end());
    previous = next;
  }
}

TEST_F(X11CaptureTest, StopRequestReturnsNothing) {
  const auto opened = openDesktopCapture();
  DesktopCapture& capture = *opened;
  std::stop_source stop;
  stop.request_stop();
  EXPECT_FALSE(capture.acquire(stop.get_token(), DesktopCapture::kMaxWait));
  std::stop_source never;
  EXPECT_TRUE(capture.acquire(never.get_token(), DesktopCapture::kMaxWait))
      << "the first image is still owed";
}

// The saver turns on after the server's idle time while a Viewer only watches: capture
// goes on (a locked login session stops it, see the locked-session test).
TEST_F(X11CaptureTest, AnActiveScreenSaverDoesNotStopCapture) {
  const auto opened = openDesktopCapture();
  DesktopCapture& capture = *opened;
  std::stop_source never;
  ASSERT_TRUE(capture.acquire(never.get_token(), DesktopCapture::kMaxWait));

  xvfb_->setScreenSaverActive(true);
  EXPECT_NO_THROW(openInputDesktop()->check());
  xvfb_->fillRect(0, 0, 32, 32, 0x00FF00);
  EXPECT_TRUE(acquireWithin(capture)) << "a change is still read";
  EXPECT_NO_THROW(openDesktopCapture());
  xvfb_->setScreenSaverActive(false);
}

TEST_F(X11CaptureTest, UnreachableDisplayRaisesTheDesignedTexts) {
  const std::string ours = std::getenv("DISPLAY");
  ::setenv("DISPLAY", ":65001", 1);  // no server there
  EXPECT_EQ(errorOf([] { openDesktopCapture(); }),
            "Desktop unavailable/locked; stop video session");
  ::setenv("DISPLAY", ours.c_str(), 1);
}

// The first call after the server went away raises; neither it nor any later
// call, nor the destructor, uses the lost connection again.
TEST_F(X11CaptureTest, LosingTheServerRaisesOnceAndNeverCallsTheConnectionAgain) {
  const int before = testing::xcbCallsOnLostConnections();
  {
    const auto opened = openDesktopCapture();
    DesktopCapture& capture = *opened;
    std::stop_source never;
    ASSERT_TRUE(capture.acquire(never.get_token(), DesktopCapture::kMaxWait));
    xvfb_->killServer();
    const std::string lost =
        "Acquire desktop (device loss/display change requires new session) failed (X connection "
        "lost)";
    for (int i = 0; i < 3; ++i) {
      SCOPED_TRACE(i);
      EXPECT_EQ(errorOf([&] { capture.acquire(never.get_token(), DesktopCapture::kMaxWait); }),
                lost);
    }
  }
  EXPECT_EQ(testing::xcbCallsOnLostConnections(), before);
}

int lastXlibError = 0;
int recordXlibError(Display*, XErrorEvent* event) {
  lastXlibError = event->error_code;
  return 0;
}
int ignoreXlibIoError(Display*) { return 0; }

// Xlib keeps one error handler and one I/O error handler for the whole process,
// and SDL (the Viewer window) sets them too. Capture, the geometry query and
// the desktop check neither replace them nor take the errors of another
// library's connection.
TEST_F(X11CaptureTest, LeavesXlibsProcessWideErrorHandlersAlone) {
  const XErrorHandler previousError = XSetErrorHandler(recordXlibError);
  const XIOErrorHandler previousIo = XSetIOErrorHandler(ignoreXlibIoError);
  {
    const auto capture = openDesktopCapture();
    ASSERT_TRUE(acquireWithin(*capture));
    nativeDisplayResolution();
    openInputDesktop()->check();

    Display* other = XOpenDisplay(nullptr);
    ASSERT_NE(other, nullptr);
    lastXlibError = 0;
    XFreePixmap(other, 0x12345);  // no such pixmap
    XSync(other, False);
    XCloseDisplay(other);
    EXPECT_EQ(lastXlibError, BadPixmap) << "the other library's error reached its handler";

    xvfb_->fillRect(0, 0, 4, 4, 0xABCDEF);
    const auto image = acquireWithin(*capture);
    ASSERT_TRUE(image) << "capture goes on";
    EXPECT_EQ(rgbAt(*image, 1, 1), 0xABCDEFu);
  }
  EXPECT_EQ(XSetErrorHandler(previousError), &recordXlibError);
  EXPECT_EQ(XSetIOErrorHandler(previousIo), &ignoreXlibIoError);
}

// Rotated outputs: Xvfb's RandR offers no rotation (RRSetScreenConfig answers
// BadMatch), so XvfbFixture::rotateOutput reports false here and the rotation
// itself is proven by the rotation copy unit tests. On X11 the root window is
// already composed in the rotated orientation, so capture copies it unrotated.

}  // namespace
}  // namespace lumaro::remote
