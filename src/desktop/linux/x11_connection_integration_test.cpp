// X11Connection against a real private Xvfb: per-request errors, errors of
// requests nobody waits for, and a server that goes away.

#include <gtest/gtest.h>
#include <xcb/xcb.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include "desktop/linux/x11_connection.h"
#include "desktop/linux/x11_display.h"
#include "testing/error_of.h"
#include "testing/xcb_call_watch.h"
#include "testing/xvfb_fixture.h"

namespace lumaro::remote::platform {
namespace {

using lumaro::remote::testing::errorOf;
using lumaro::remote::testing::XvfbFixture;

constexpr std::uint8_t kBadPixmap = 4;

class X11ConnectionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!XvfbFixture::available()) GTEST_SKIP() << "Xvfb is not installed (package xvfb)";
    xvfb_ = std::make_unique<XvfbFixture>(640, 480);
    connection_ = X11Connection::open();
    ASSERT_TRUE(connection_);
  }

  std::unique_ptr<XvfbFixture> xvfb_;
  std::unique_ptr<X11Connection> connection_;
};

TEST_F(X11ConnectionTest, ARefusedRequestRaisesItsErrorAndTheConnectionLivesOn) {
  X11Connection& x = *connection_;
  try {
    x.check(xcb_free_pixmap_checked, 0x12345u);
    FAIL() << "freeing a pixmap that does not exist was accepted";
  } catch (const X11RequestError& e) {
    EXPECT_EQ(e.code(), kBadPixmap);
  }
  EXPECT_FALSE(x.lost());
  const auto output = queryPrimaryOutput(x);
  ASSERT_TRUE(output);
  EXPECT_EQ(output->width, 640u);
}

// A checked request sent ahead of a reply keeps its own error, found after the
// reply (the refused one and an accepted one, in either order of checking).
TEST_F(X11ConnectionTest, ARequestSentAheadOfAReplyKeepsItsOutcome) {
  X11Connection& x = *connection_;
  const xcb_void_cookie_t refused = x.send(xcb_free_pixmap_checked, 0x12345u);
  const xcb_pixmap_t pixmap = x.generateId();
  const xcb_void_cookie_t accepted =
      x.send(xcb_create_pixmap_checked, x.screen().root_depth, pixmap, x.root(), 4, 4);
  EXPECT_EQ(scalePercent(x), 100u) << "a reply after both requests";
  EXPECT_NO_THROW(x.checkSent(accepted));
  try {
    x.checkSent(refused);
    FAIL() << "freeing a pixmap that does not exist was accepted";
  } catch (const X11RequestError& e) {
    EXPECT_EQ(e.code(), kBadPixmap);
  }
  x.check(xcb_free_pixmap_checked, pixmap);
  EXPECT_FALSE(x.pollEvent()) << "the error was not also delivered as an event";
  EXPECT_FALSE(x.lost());
}

// A request sent without waiting (ours through release, or anyone's on the
// same connection) that the server refuses ends neither the process nor the
// connection: its error arrives as an event.
TEST_F(X11ConnectionTest, AnErrorNobodyWaitsForArrivesAsAnEvent) {
  X11Connection& x = *connection_;
  x.release(xcb_free_pixmap, 0x12345u);
  EXPECT_EQ(scalePercent(x), 100u) << "a round trip after the refused request";
  X11Event event = x.pollEvent();
  ASSERT_TRUE(event);
  EXPECT_EQ(event->response_type, 0) << "an error";
  EXPECT_EQ(reinterpret_cast<xcb_generic_error_t*>(event.get())->error_code, kBadPixmap);
  EXPECT_FALSE(x.pollEvent());
  EXPECT_FALSE(x.lost());
}

TEST_F(X11ConnectionTest, ALostServerIsNeverCalledAgain) {
  X11Connection& x = *connection_;
  xvfb_->killServer();
  const int before = testing::xcbCallsOnLostConnections();
  // The first call finds the loss; the owner then stops using the connection.
  EXPECT_THROW(queryPrimaryOutput(x), X11ConnectionLost);
  EXPECT_TRUE(x.lost());
  struct Case {
    const char* name;
    std::function<void()> call;
  } const cases[] = {
      {"reply", [&] { scalePercent(x); }},
      {"check", [&] { x.check(xcb_free_pixmap_checked, 1u); }},
      {"send", [&] { x.send(xcb_free_pixmap_checked, 1u); }},
      {"extension", [&] { screenSaverActive(x); }},
      {"generateId", [&] { x.generateId(); }},
      {"pollEvent", [&] { x.pollEvent(); }},
      {"waitForEvent", [&] { x.waitForEvent(std::chrono::milliseconds(0)); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(errorOf(c.call), "X connection lost");
  }
  x.release(xcb_free_pixmap, 1u);  // never raises, sends nothing
  connection_.reset();
  EXPECT_EQ(testing::xcbCallsOnLostConnections(), before);
}

TEST_F(X11ConnectionTest, NoDisplayGivesNoConnection) {
  const std::string ours = std::getenv("DISPLAY");
  ::setenv("DISPLAY", ":65001", 1);  // no server there
  EXPECT_FALSE(X11Connection::open());
  ::setenv("DISPLAY", ours.c_str(), 1);
}

}  // namespace
}  // namespace lumaro::remote::platform
