// A Viewer session with control against a real Host session over the network test bed,
// the Host's desktop on a private Xvfb: input the Viewer's user gives before the first
// picture of the Host has been shown goes nowhere, and input after it arrives on the
// Host's display.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "base/steady_time.h"
#include "input/native_input.h"
#include "session/session_thread.h"
#include "testing/negotiation_fixture.h"
#include "testing/x_input_recorder.h"
#include "testing/xvfb_fixture.h"
#include "video/host/desktop_streamer.h"
#include "video/host/plain_video_channel.h"

namespace lumaro::remote {
namespace {

using namespace std::chrono_literals;
using testing::eventually;
using testing::kHostId;
using testing::kViewerId;
using testing::Negotiation;
using testing::NetnsTestBed;
using testing::XInputRecorder;
using testing::XvfbFixture;

constexpr std::uint16_t kKeyA = 0x00;
constexpr std::uint16_t kKeyLeftShift = 0x38;

TEST_F(Negotiation, TheViewerSendsNoInputBeforeTheFirstPictureIsShown) {
  if (!XvfbFixture::available()) GTEST_SKIP() << "Xvfb is not installed (package xvfb)";
  XvfbFixture display(1280, 720);
  XInputRecorder recorder;

  // The Host's stream starts only when the test lets it, so the Viewer streams, with
  // control, and has no picture yet.
  std::atomic<bool> pictures = false;
  ServiceConfig hostConfig = config(kHostId, "Host", hostDir_, kViewerId, viewerKey_);
  hostConfig.videoHook = [&](PlainVideoChannel& channel, const SessionSnapshot& snapshot,
                             std::stop_token stop) {
    while (!pictures && !stop.stop_requested()) std::this_thread::sleep_for(10ms);
    StreamDesktopOptions options;
    options.snapshot = snapshot;
    options.channelAccepted = true;
    streamDesktop(channel, stop, options);
  };
  auto viewer = std::make_shared<ViewerSession>(
      1, config(kViewerId, "Viewer", viewerDir_, kHostId, hostKey_), listeningHost(), true);
  std::optional<SessionThread> viewerThread;
  bed_->runIn(NetnsTestBed::Device::B, [&] { viewerThread.emplace(viewer); });
  auto host = std::make_shared<HostSession>(1, hostConfig, acceptOne());
  std::optional<SessionThread> hostThread;
  bed_->runIn(NetnsTestBed::Device::A, [&] { hostThread.emplace(host); });
  ASSERT_TRUE(eventually([&] {
    const ServiceStatus status = viewer->statusCopy();
    return status.streaming && status.canControl;
  })) << viewer->statusCopy().status;
  ASSERT_TRUE(eventually([&] { return host->statusCopy().streaming; }));

  // Shift pressed and let go while nothing is shown yet: dropped.
  viewer->takeDueImage(base::steadyNowNs());
  EXPECT_FALSE(viewer->statusCopy().latestImage);
  viewer->sendInput(keyInput(kKeyLeftShift, true));
  viewer->sendInput(keyInput(kKeyLeftShift, false));

  // The first picture is shown; A pressed and let go then arrives, and is the first
  // thing that does: the Shift before it never left the Viewer.
  pictures = true;
  ASSERT_TRUE(eventually([&] {
    viewer->takeDueImage(base::steadyNowNs());
    return viewer->statusCopy().latestImage != nullptr;
  })) << viewer->statusCopy().status;
  viewer->sendInput(keyInput(kKeyA, true));
  viewer->sendInput(keyInput(kKeyA, false));
  EXPECT_EQ(recorder.collectTexts(2, 20s), (std::vector<std::string>{"press a", "release a"}));

  viewer->requestStop();
  viewerThread->join();
  ASSERT_TRUE(eventually([&] { return host->finished(); }));
  hostThread->join();
}

}  // namespace
}  // namespace lumaro::remote
