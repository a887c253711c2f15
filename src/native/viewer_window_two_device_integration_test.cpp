// The Viewer window between two real devices: the Viewer agent ticks as a UI would, its
// window shows the Host's desktop letterboxed on the Viewer's own X display, input typed
// and clicked there arrives on the Host's display, and Alt+Shift+F12 typed there ends
// the session and turns the Viewer's Host mode off.
#include <gtest/gtest.h>

#include <cstdlib>
#include <future>
#include <optional>
#include <string>

#include "testing/sdl_test_display.h"
#include "testing/two_device_fixture.h"
#include "testing/x_input_recorder.h"

// Last: Xlib's macros would break the headers above.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace lumaro::remote {
namespace {

using testing::Device;
using testing::kQuadrants;
using testing::TwoDevices;
using namespace std::chrono_literals;

struct ScreenRect {
  int x, y, width, height;
};

class ViewerWindowTwoDevices : public TwoDevices {
 protected:
  void SetUp() override {
    // Inherited by the device agents.
    testing::useSdlSoftwareRendering();
    TwoDevices::SetUp();
  }
  void TearDown() override {
    TwoDevices::TearDown();
    testing::clearSdlSoftwareRendering();
  }

  // The mapped top-level window of the Viewer's display, in root coordinates.
  std::optional<ScreenRect> viewerWindow(Display* display) {
    Window root = 0, parent = 0;
    Window* children = nullptr;
    unsigned count = 0;
    std::optional<ScreenRect> found;
    if (XQueryTree(display, DefaultRootWindow(display), &root, &parent, &children, &count) == 0) {
      return found;
    }
    for (unsigned i = 0; i < count; ++i) {
      XWindowAttributes attributes;
      if (XGetWindowAttributes(display, children[i], &attributes) != 0 &&
          attributes.map_state == IsViewable) {
        found = ScreenRect{attributes.x, attributes.y, attributes.width, attributes.height};
      }
    }
    if (children != nullptr) XFree(children);
    return found;
  }

  static std::uint32_t pixel(Display* display, int x, int y) {
    XImage* shot = XGetImage(display, DefaultRootWindow(display), x, y, 1, 1, AllPlanes, ZPixmap);
    if (shot == nullptr) return 0xFFFFFFFF;
    const auto value = static_cast<std::uint32_t>(XGetPixel(shot, 0, 0)) & 0xFFFFFF;
    XDestroyImage(shot);
    return value;
  }

  static bool near(std::uint32_t got, std::uint32_t want) {
    for (int shift : {0, 8, 16}) {
      if (std::abs(int((got >> shift) & 0xFF) - int((want >> shift) & 0xFF)) > 24) return false;
    }
    return true;
  }
};

TEST_F(ViewerWindowTwoDevices, TheWindowShowsTheHostsDesktopAndTheHotKeyEndsTheSession) {
  pairOnce();
  viewer_->command(LMR_COMMAND_SET_HOST_MODE,
                   1);  // the Viewer's own Host mode, which the hot key turns off
  streamPaired();
  expectDesktopImage();
  ASSERT_EQ(viewer_->ask("window 500"), "1");

  // 1280 x 720 in the 1120 x 720 client area: 630 rows from row 45.
  Display* display = XOpenDisplay(viewerDisplay_->display().c_str());
  ASSERT_NE(display, nullptr);
  const auto window = viewerWindow(display);
  ASSERT_TRUE(window);
  EXPECT_EQ(window->width, 1120);
  EXPECT_EQ(window->height, 720);
  const int left = window->x;
  const int top = window->y;
  const int samples[4][2] = {{280, 45 + 157}, {840, 45 + 157}, {280, 45 + 472}, {840, 45 + 472}};
  bool shown = false;
  for (int attempt = 0; attempt < 40 && !shown; ++attempt) {
    ASSERT_EQ(viewer_->ask("window 100"), "1");
    shown = true;
    for (int i = 0; i < 4; ++i) {
      shown =
          shown && near(pixel(display, left + samples[i][0], top + samples[i][1]), kQuadrants[i]);
    }
  }
  EXPECT_TRUE(shown) << "the window does not show the Host's four quadrants";
  EXPECT_EQ(pixel(display, left + 560, top + 20), 0u);   // the bar above
  EXPECT_EQ(pixel(display, left + 560, top + 700), 0u);  // the bar below
  XCloseDisplay(display);

  // The hot key, typed on the Viewer's display while its agent ticks. Without a window
  // manager the test gives the window the focus.
  auto ticking = std::async(std::launch::async, [&] { return viewer_->ask("window 3000"); });
  std::this_thread::sleep_for(300ms);
  const std::string command = "DISPLAY=" + viewerDisplay_->display() +
                              " xdotool search --name 'Remote desktop' windowfocus --sync"
                              " key alt+shift+F12";
  EXPECT_EQ(std::system(command.c_str()), 0);
  EXPECT_EQ(ticking.get(), "0");  // streaming ended, so the tick destroyed the window
  EXPECT_TRUE(viewer_->waitForStatus("Disconnected")) << viewer_->lastStatus();
  EXPECT_FALSE(viewer_->snapshot().member("hostEnabled").asBool());
  expectBothIdle();
}

TEST_F(ViewerWindowTwoDevices, KeysAndClicksOnTheViewerArriveOnTheHostAtTheSamePlaces) {
  pairOnce();
  streamPaired();
  expectDesktopImage();
  ASSERT_EQ(viewer_->ask("window 500"), "1");

  // An application on the Host's display that records what arrives there.
  const char* viewerDisplay = std::getenv("DISPLAY");
  const std::string restore = viewerDisplay != nullptr ? viewerDisplay : "";
  ::setenv("DISPLAY", hostDisplay_->display().c_str(), 1);
  testing::XInputRecorder host;
  ::setenv("DISPLAY", restore.c_str(), 1);
  // Input flows once the window has shown a picture of the Host's new content.
  ASSERT_EQ(viewer_->ask("window 1000"), "1");

  // The client area is 1120 x 720 and the 1280 x 720 desktop is drawn at rows 45 to 674:
  // the client point (280, 202) is the Host's (320, 180), a quarter across and down.
  auto ticking = std::async(std::launch::async, [&] { return viewer_->ask("window 6000"); });
  std::this_thread::sleep_for(300ms);
  const std::string command = "DISPLAY=" + viewerDisplay_->display() +
                              " xdotool search --name 'Remote desktop' windowfocus --sync"
                              " mousemove --window %1 --sync 280 202 sleep 0.3 click 1 sleep 0.3"
                              " key a keydown shift keydown b keyup b keyup shift";
  EXPECT_EQ(std::system(command.c_str()), 0);
  const std::vector<testing::XInputRecorder::Event> events = host.collect(8, 10s);
  std::vector<std::string> texts;
  for (const auto& event : events) texts.push_back(event.text());
  ASSERT_EQ(texts.size(), 8u) << ::testing::PrintToString(texts);
  // The click lands where the Viewer clicked, within the rounding of the mapping.
  EXPECT_EQ(texts[0].rfind("press 1 at ", 0), 0u) << texts[0];
  EXPECT_NEAR(events[0].x, 320, 2);
  EXPECT_NEAR(events[0].y, 180, 2);
  EXPECT_EQ(texts[1].rfind("release 1 at ", 0), 0u) << texts[1];
  const std::vector<std::string> keys(texts.begin() + 2, texts.end());
  EXPECT_EQ(keys, (std::vector<std::string>{"press a", "release a", "press Shift_L", "press b",
                                            "release b", "release Shift_L"}));
  EXPECT_EQ(ticking.get(), "1");
  // Nothing stays held on the Host once the Viewer's keys are up.
  EXPECT_TRUE(host.pressedKeys().empty()) << ::testing::PrintToString(host.pressedKeys());
  EXPECT_TRUE(host.pressedButtons().empty());
}

}  // namespace
}  // namespace lumaro::remote
