// SessionLock and the input-desktop check against a fake systemd-logind on a
// private D-Bus system bus (a real dbus-daemon; the fake answers through
// sd-bus's object API).

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "desktop/input_desktop.h"
#include "desktop/session_lock.h"
#include "testing/error_of.h"
#include "testing/fake_logind.h"
#include "testing/xvfb_fixture.h"

namespace lumaro::remote {
namespace {

using testing::errorOf;
using testing::FakeLogind;
using testing::XvfbFixture;

// Restores $DISPLAY at the end of a scope.
class DisplayName {
 public:
  explicit DisplayName(const char* value) {
    if (const char* current = std::getenv("DISPLAY")) previous_ = current;
    ::setenv("DISPLAY", value, 1);
  }
  ~DisplayName() {
    if (previous_) {
      ::setenv("DISPLAY", previous_->c_str(), 1);
    } else {
      ::unsetenv("DISPLAY");
    }
  }

 private:
  std::optional<std::string> previous_;
};

class SessionLockTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!FakeLogind::available()) GTEST_SKIP() << "dbus-daemon is not installed (package dbus)";
    logind_ = std::make_unique<FakeLogind>();
  }

  std::unique_ptr<FakeLogind> logind_;
};

TEST_F(SessionLockTest, ReadsTheLockOfTheSessionThatOwnsTheDisplay) {
  logind_->serve({{"c1", "", true},  // a text console: no display, never ours
                  {"2", ":5", false},
                  {"3", ":6", true},
                  {"4", ":7", false}});
  struct Case {
    const char* display;
    bool locked;
  } const cases[] = {
      {":5", false},                  // our session, unlocked
      {":6", true},                   // our session, locked
      {":6.0", true},                 // the screen number does not change the session
      {":7", false},  {":9", false},  // no session for this display: the screen saver alone decides
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.display);
    const DisplayName display(c.display);
    const auto lock = openSessionLock();
    EXPECT_EQ(lock->locked(), c.locked);
  }
}

TEST_F(SessionLockTest, FollowsTheSessionWhileItLives) {
  logind_->serve({{"2", ":5", false}});
  const DisplayName display(":5");
  const auto lock = openSessionLock();
  EXPECT_FALSE(lock->locked());
  logind_->setLocked("2", true);
  EXPECT_TRUE(lock->locked());
  logind_->setLocked("2", false);
  EXPECT_FALSE(lock->locked());
}

TEST_F(SessionLockTest, WithoutALoginManagerNothingIsLocked) {
  const DisplayName display(":5");
  {
    SCOPED_TRACE("a bus without org.freedesktop.login1");
    const auto lock = openSessionLock();
    EXPECT_FALSE(lock->locked());
  }
  {
    SCOPED_TRACE("no bus at all");
    const std::string address = logind_->address();
    ::setenv("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=/nonexistent/lumaro-bus", 1);
    const auto lock = openSessionLock();
    EXPECT_FALSE(lock->locked());
    ::setenv("DBUS_SYSTEM_BUS_ADDRESS", address.c_str(), 1);
  }
}

// The same through the input-desktop check: a locked session refuses with the
// text a blanked screen gives.
class LockedSessionDesktopTest : public SessionLockTest {
 protected:
  void SetUp() override {
    SessionLockTest::SetUp();
    if (IsSkipped()) return;
    if (!XvfbFixture::available()) GTEST_SKIP() << "Xvfb is not installed (package xvfb)";
    xvfb_ = std::make_unique<XvfbFixture>(320, 240);
  }

  std::unique_ptr<XvfbFixture> xvfb_;
};

TEST_F(LockedSessionDesktopTest, ALockedSessionIsNotTheNormalDesktop) {
  logind_->serve({{"2", xvfb_->display(), false}, {"3", ":99", true}});
  const std::string refused = "Secure or alternate desktop; stop video session";
  const auto kept = openInputDesktop();
  EXPECT_NO_THROW(openInputDesktop()->check()) << "unlocked";
  EXPECT_NO_THROW(kept->check()) << "unlocked";

  logind_->setLocked("2", true);
  EXPECT_EQ(errorOf([] { openInputDesktop()->check(); }), refused);
  // A kept check reads the session at most every 500 ms: it refuses within that.
  const std::string seen = errorOf([&] {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    while (std::chrono::steady_clock::now() < deadline) kept->check();
  });
  EXPECT_EQ(seen, refused);
  EXPECT_EQ(errorOf([&] { kept->check(); }), refused) << "a locked answer is never reused";

  logind_->setLocked("2", false);
  EXPECT_NO_THROW(openInputDesktop()->check()) << "unlocked again";
  EXPECT_NO_THROW(kept->check()) << "unlocked again";
}

TEST_F(LockedSessionDesktopTest, ALockedSessionOfAnotherDisplayDoesNotMatter) {
  logind_->serve({{"3", ":99", true}});
  EXPECT_NO_THROW(openInputDesktop()->check());
}

}  // namespace
}  // namespace lumaro::remote
