// Two devices for real, with the designed 15 s liveness limit: a peer that stops
// answering (its process frozen, its sockets left open) ends the session on the other
// device with the Ping/Pong text, and that device is then free for the next session.
#include <gtest/gtest.h>

#include <chrono>
#include <iostream>
#include <string>

#include "testing/two_device_fixture.h"

namespace lumaro::remote {
namespace {

using testing::Device;
using testing::TwoDevices;
using namespace std::chrono_literals;

TEST_F(TwoDevices, AFrozenViewerEndsTheHostSessionWithTheMissedPongs) {
  pairOnce();
  streamPaired();
  const auto frozen = std::chrono::steady_clock::now();
  viewer_->pause();
  const auto ended = host_->waitFor([](const wire::JsonValue& d) { return !Device::busy(d); }, 40s);
  ASSERT_TRUE(ended) << host_->lastStatus();
  std::cout << "Host ended "
            << std::chrono::duration_cast<std::chrono::milliseconds>(
                   std::chrono::steady_clock::now() - frozen)
                   .count()
            << " ms after the Viewer froze\n";
  EXPECT_EQ(Device::statusOf(*ended), "Control Ping/Pong timed out (15 seconds)");

  viewer_->kill();
  startViewer();
  streamPaired();
  expectDesktopImage();
}

}  // namespace
}  // namespace lumaro::remote
