// The Viewer's 15 s picture deadline, with a real Host channel that sends only
// what never becomes a picture.
#include <gtest/gtest.h>

#include <future>
#include <string>
#include <vector>

#include "testing/video_session_fixture.h"
#include "video/host/plain_video_channel.h"
#include "video/viewer/receive_video.h"

namespace lumaro::remote {
namespace {

TEST(ReceiveVideoSlowTest, NoPictureFor15SecondsIsAConnectionTimeout) {
  testing::ControlPair control;
  PlainVideoChannel channel(control.host);
  const VideoOffer offer = channel.offerEndpoint();

  std::string error;
  auto viewer = std::async(std::launch::async, [&] {
    try {
      receiveVideo(control.viewer, offer, {}, {}, {}, nullptr);
    } catch (const std::exception& e) {
      error = e.what();
    }
  });
  channel.accept(testing::consentedHost(), {});
  viewer.get();
  EXPECT_EQ(error, "Connection timeout");
}

}  // namespace
}  // namespace lumaro::remote
