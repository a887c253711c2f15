// What a Host asks of its X display against a real private Xvfb: whether Host mode can
// share it at all, and a screen saver held off while a session runs.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>

#include "desktop/host_display.h"
#include "desktop/screen_saver_hold.h"
#include "testing/error_of.h"
#include "testing/eventually.h"
#include "testing/xvfb_fixture.h"

namespace lumaro::remote {
namespace {

using namespace std::chrono_literals;
using testing::errorOf;
using testing::eventually;
using testing::XvfbFixture;

class X11HostDisplayTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!XvfbFixture::available()) GTEST_SKIP() << "Xvfb is not installed (package xvfb)";
    xvfb_ = std::make_unique<XvfbFixture>(320, 240);
  }

  // The server's saver after at least `idle` without input, read after one more round
  // trip so that a timer due by then has run.
  XvfbFixture::ScreenSaverState stateAfterIdle(std::chrono::milliseconds idle) {
    EXPECT_TRUE(eventually(
        [&] {
          return xvfb_->screenSaverState().idleMs >= static_cast<unsigned long>(idle.count());
        },
        30s));
    xvfb_->screenSaverState();
    return xvfb_->screenSaverState();
  }

  std::unique_ptr<XvfbFixture> xvfb_;
};

TEST_F(X11HostDisplayTest, HostModeIsRefusedWithATextNamingTheDisplay) {
  const std::string ours = std::getenv("DISPLAY");
  struct Case {
    std::optional<std::string> display;
    std::string error;
  } const cases[] = {
      {std::nullopt, "Host mode needs an X display: DISPLAY is not set"},
      {"", "Host mode needs an X display: DISPLAY is not set"},
      {":65001", "Host mode needs an X display: cannot connect to DISPLAY=:65001"},
      {ours, "(no error)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.display.value_or("(unset)"));
    if (c.display) {
      ::setenv("DISPLAY", c.display->c_str(), 1);
    } else {
      ::unsetenv("DISPLAY");
    }
    EXPECT_EQ(errorOf([] { checkHostDisplay(); }), c.error);
  }
  ::setenv("DISPLAY", ours.c_str(), 1);
}

// Without the hold the saver turns on after its time; with it, it stays off however
// long nobody touches the display, and runs again once the hold is gone.
TEST_F(X11HostDisplayTest, TheScreenSaverStaysOffWhileHeldAndRunsAgainAfterwards) {
  xvfb_->setScreenSaverTimeout(1);
  ASSERT_TRUE(stateAfterIdle(2500ms).on) << "the server's saver turns on by itself";

  xvfb_->setScreenSaverActive(false);
  auto hold = holdScreenSaver();
  xvfb_->setScreenSaverTimeout(1);  // idle counts from now
  EXPECT_FALSE(stateAfterIdle(2500ms).on) << "held off";

  hold.reset();
  EXPECT_TRUE(eventually([&] { return xvfb_->screenSaverState().on; }, 30s))
      << "runs again after the hold";
}

// A hold without a display does nothing and raises nothing.
TEST_F(X11HostDisplayTest, AHoldWithoutADisplayIsHarmless) {
  const std::string ours = std::getenv("DISPLAY");
  ::setenv("DISPLAY", ":65001", 1);
  EXPECT_NO_THROW(holdScreenSaver().reset());
  ::setenv("DISPLAY", ours.c_str(), 1);
}

}  // namespace
}  // namespace lumaro::remote
