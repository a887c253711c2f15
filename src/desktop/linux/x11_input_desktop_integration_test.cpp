// The input-desktop check against a real private Xvfb: the screen saver (no lock), an
// unreachable display and a server that goes away, each seen by a check made
// for the one question and by one kept across questions (the Host session
// keeps one for its input).

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>

#include "desktop/input_desktop.h"
#include "testing/error_of.h"
#include "testing/xcb_call_watch.h"
#include "testing/xvfb_fixture.h"

namespace lumaro::remote {
namespace {

using testing::errorOf;
using testing::XvfbFixture;

// What errorOf gives when the check returns: the normal desktop.
const std::string kNormal = "(no error)";
const std::string kUnavailable = "Desktop unavailable/locked; stop video session";

class X11InputDesktopTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!XvfbFixture::available()) GTEST_SKIP() << "Xvfb is not installed (package xvfb)";
    xvfb_ = std::make_unique<XvfbFixture>(320, 240);
  }

  std::unique_ptr<XvfbFixture> xvfb_;
};

// The saver turns on after the server's idle time while a Viewer only watches; it is no
// lock (a locked login session is, see the session lock's tests).
TEST_F(X11InputDesktopTest, AnActiveScreenSaverIsStillTheNormalDesktop) {
  const auto kept = openInputDesktop();
  for (const bool saver : {false, true, false}) {
    SCOPED_TRACE(saver ? "screen saver on" : "screen saver off");
    xvfb_->setScreenSaverActive(saver);
    ASSERT_EQ(xvfb_->screenSaverState().on, saver);
    EXPECT_EQ(errorOf([] { openInputDesktop()->check(); }), kNormal) << "a new check";
    EXPECT_EQ(errorOf([&] { kept->check(); }), kNormal) << "the kept check";
    EXPECT_TRUE(kept->isDefault());
  }
}

TEST_F(X11InputDesktopTest, UnreachableDisplayRaisesTheDesignedText) {
  const std::string ours = std::getenv("DISPLAY");
  ::setenv("DISPLAY", ":65001", 1);  // no server there
  const auto kept = openInputDesktop();
  EXPECT_EQ(errorOf([&] { kept->check(); }), kUnavailable);
  EXPECT_FALSE(kept->isDefault());
  ::setenv("DISPLAY", ours.c_str(), 1);
  EXPECT_EQ(errorOf([&] { kept->check(); }), kNormal) << "the display is reached once it is there";
}

// Neither the check that saw the loss nor any later one uses the lost connection again.
TEST_F(X11InputDesktopTest, ALostServerIsAnUnavailableDesktop) {
  const int before = testing::xcbCallsOnLostConnections();
  {
    const auto kept = openInputDesktop();
    EXPECT_EQ(errorOf([&] { kept->check(); }), kNormal);
    xvfb_->killServer();
    for (int i = 0; i < 3; ++i) {
      SCOPED_TRACE(i);
      EXPECT_EQ(errorOf([&] { kept->check(); }), kUnavailable);
      EXPECT_EQ(errorOf([] { openInputDesktop()->check(); }), kUnavailable);
    }
  }
  EXPECT_EQ(testing::xcbCallsOnLostConnections(), before);
}

}  // namespace
}  // namespace lumaro::remote
