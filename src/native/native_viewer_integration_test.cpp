// lmr_tick's window over a service whose network side does no I/O, on a private Xvfb:
// created while a Viewer session streams, telling the session its size, destroyed when
// streaming ends, and in the way of lmr_close until then.
#include <gtest/gtest.h>

#include <memory>

#include "lumaro_remote_native.h"
#include "native/native_command.h"
#include "native/native_instance.h"
#include "native/native_viewer.h"
#include "testing/error_of.h"
#include "testing/fake_network_side.h"
#include "testing/sdl_test_display.h"
#include "testing/xvfb_fixture.h"

namespace lumaro::remote {
namespace {

using testing::errorOf;
using testing::eventually;
using testing::FakeNetworkSide;
using testing::reachableDevice;

class NativeViewerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!testing::XvfbFixture::available()) GTEST_SKIP() << "Xvfb is not installed (package xvfb)";
    xvfb_ = std::make_unique<testing::XvfbFixture>(1280, 800);
    testing::useSdlSoftwareRendering();
    starter_->setDevices({reachableDevice("Lumaro-b%2", "Beta", "id-b")}, "Browsing");
    starter_->sessionStatus = [](ServiceStatus& s) {
      s.streaming = true;
      s.frameSizeSupported = true;
    };
    ServiceConfig config;
    config.deviceId = "0f8fad5b-d9cb-469f-a165-70867728950e";
    config.deviceName = "desk";
    config.networkSide = starter_;
    instance_.service = std::make_shared<RemoteService>(config);
    ASSERT_TRUE(eventually([&] { return instance_.service->statusCopy().devices.size() == 1; }));
  }
  void TearDown() override {
    closeViewerWindow(instance_);
    stopNativeService(instance_);
    testing::clearSdlSoftwareRendering();
  }
  // Ticks as the UI does until done() holds (or 10 s pass).
  bool tickUntil(const std::function<bool()>& done) {
    return eventually([&] {
      tickViewerWindow(instance_);
      return done();
    });
  }

  std::unique_ptr<testing::XvfbFixture> xvfb_;
  std::shared_ptr<FakeNetworkSide> starter_ = std::make_shared<FakeNetworkSide>();
  NativeInstance instance_;
};

TEST_F(NativeViewerTest, TheWindowLivesWhileAViewerSessionStreams) {
  tickViewerWindow(instance_);
  EXPECT_EQ(instance_.viewerWindow, nullptr);  // nothing streams yet
  runNativeCommand(instance_, LMR_COMMAND_CONNECT, "Lumaro-b%2", true);
  ASSERT_TRUE(eventually([&] { return !starter_->sessions().empty(); }));
  const auto session = starter_->sessions()[0];

  // The window opens and the session hears its client size.
  ASSERT_TRUE(tickUntil([&] { return !session->frameSizes().empty(); }));
  ASSERT_NE(instance_.viewerWindow, nullptr);
  EXPECT_TRUE(instance_.viewerWindow->hasWindow());
  EXPECT_EQ(session->frameSizes()[0], std::make_pair(1120u, 720u));
  EXPECT_EQ(errorOf([&] { requireViewerClosed(instance_); }),
            "Close native Viewer on its UI thread first");

  // lmr_close_viewer does not end the session: the next tick opens a new window, which
  // tells the session its size again.
  closeViewerWindow(instance_);
  EXPECT_EQ(instance_.viewerWindow, nullptr);
  ASSERT_TRUE(tickUntil([&] { return session->frameSizes().size() == 2; }));
  ASSERT_NE(instance_.viewerWindow, nullptr);

  // Streaming ends: the tick destroys the window and lmr_close may proceed.
  runNativeCommand(instance_, LMR_COMMAND_DISCONNECT, "", false);
  ASSERT_TRUE(tickUntil([&] { return instance_.viewerWindow == nullptr; }));
  EXPECT_EQ(errorOf([&] { requireViewerClosed(instance_); }), "(no error)");
}

}  // namespace
}  // namespace lumaro::remote
