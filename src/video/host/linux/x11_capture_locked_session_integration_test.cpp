// Capture against a fake systemd-logind on a private D-Bus system bus (a real
// dbus-daemon) and a private Xvfb: a locked login session stops capture with
// the text a blanked screen gives, as the input-desktop check does.

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <stop_token>
#include <string>

#include "desktop/input_desktop.h"
#include "testing/error_of.h"
#include "testing/fake_logind.h"
#include "testing/xvfb_fixture.h"
#include "video/host/desktop_capture.h"

namespace lumaro::remote {
namespace {

using testing::errorOf;
using testing::FakeLogind;
using testing::XvfbFixture;

class LockedSessionCaptureTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!FakeLogind::available()) GTEST_SKIP() << "dbus-daemon is not installed (package dbus)";
    if (!XvfbFixture::available()) GTEST_SKIP() << "Xvfb is not installed (package xvfb)";
    logind_ = std::make_unique<FakeLogind>();
    xvfb_ = std::make_unique<XvfbFixture>(320, 240);
  }

  std::unique_ptr<FakeLogind> logind_;
  std::unique_ptr<XvfbFixture> xvfb_;
};

TEST_F(LockedSessionCaptureTest, ALockedSessionIsNotTheNormalDesktop) {
  logind_->serve({{"2", xvfb_->display(), false}, {"3", ":99", true}});
  const std::string refused = "Secure or alternate desktop; stop video session";
  EXPECT_NO_THROW(openInputDesktop()->check()) << "unlocked";
  const auto capture = openDesktopCapture();
  std::stop_source never;
  ASSERT_TRUE(capture->acquire(never.get_token(), DesktopCapture::kMaxWait));

  logind_->setLocked("2", true);
  EXPECT_EQ(errorOf([] { openInputDesktop()->check(); }), refused);
  EXPECT_EQ(errorOf([] { openDesktopCapture(); }), refused);
  // The running capture reads the session at most every 500 ms: it refuses
  // within that.
  const std::string seen = errorOf([&] {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    while (std::chrono::steady_clock::now() < deadline) {
      capture->acquire(never.get_token(), DesktopCapture::kMaxWait);
    }
  });
  EXPECT_EQ(seen, refused);

  logind_->setLocked("2", false);
  EXPECT_NO_THROW(openInputDesktop()->check()) << "unlocked again";
}

TEST_F(LockedSessionCaptureTest, ALockedSessionOfAnotherDisplayDoesNotMatter) {
  logind_->serve({{"3", ":99", true}});
  EXPECT_NO_THROW(openInputDesktop()->check());
  EXPECT_NO_THROW(openDesktopCapture());
}

}  // namespace
}  // namespace lumaro::remote
