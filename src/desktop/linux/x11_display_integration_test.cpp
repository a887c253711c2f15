// nativeDisplayResolution against a real private Xvfb server with known
// resources.

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <optional>
#include <string>

#include "desktop/native_display_resolution.h"
#include "testing/error_of.h"
#include "testing/xvfb_fixture.h"

namespace lumaro::remote {
namespace {

using testing::errorOf;
using testing::XvfbFixture;

// Each test gets its own 1280x720 Xvfb, and the test is skipped where Xvfb is not installed.
class X11DisplayTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!XvfbFixture::available()) GTEST_SKIP() << "Xvfb is not installed (package xvfb)";
    xvfb_ = std::make_unique<XvfbFixture>(1280, 720);
  }

  std::unique_ptr<XvfbFixture> xvfb_;
};

// An empty database and 96 dpi both give scale 100. At 144 dpi the scale is 150, so 1280x720
// becomes 853x480; at 120 it is 125 (1024x576), and at 480 it is 500 (256x144). Scales of 50 (48
// dpi), 501 (481 dpi) and 0 ("large") are refused with the same text.
TEST_F(X11DisplayTest, NativeResolutionUsesXftDpiAsScale) {
  struct Case {
    const char* resources;
    std::optional<DisplayResolution> expected;
    const char* error;
  } const cases[] = {
      {"", DisplayResolution{1280, 720, 1280, 720}, nullptr},
      {"Xft.dpi:\t96\n", DisplayResolution{1280, 720, 1280, 720}, nullptr},
      {"Xcursor.size:\t24\nXft.dpi:\t144\n", DisplayResolution{853, 480, 1280, 720}, nullptr},
      {"Xft.dpi:\t120\n", DisplayResolution{1024, 576, 1280, 720}, nullptr},
      {"Xft.dpi:\t480\n", DisplayResolution{256, 144, 1280, 720}, nullptr},
      {"Xft.dpi:\t48\n", std::nullopt, "Primary display scale unavailable"},
      {"Xft.dpi:\t481\n", std::nullopt, "Primary display scale unavailable"},
      {"Xft.dpi:\tlarge\n", std::nullopt, "Primary display scale unavailable"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.resources);
    // Each case replaces the server's resources first. nativeDisplayResolution connects afresh for
    // every call, so it reads the new property.
    xvfb_->setResources(c.resources);
    if (c.expected) {
      EXPECT_EQ(nativeDisplayResolution(), *c.expected);
    } else {
      EXPECT_EQ(errorOf([] { nativeDisplayResolution(); }), c.error);
    }
  }
}

// The display is pointed at an empty slot and the test's own value is restored afterwards; the
// failure comes from open(), before any query is made.
TEST_F(X11DisplayTest, UnreachableDisplayRaisesTheDesignedText) {
  const std::string ours = std::getenv("DISPLAY");
  ::setenv("DISPLAY", ":65001", 1);  // no server there
  EXPECT_EQ(errorOf([] { nativeDisplayResolution(); }), "Cannot query native display geometry");
  ::setenv("DISPLAY", ours.c_str(), 1);
}

}  // namespace
}  // namespace lumaro::remote
