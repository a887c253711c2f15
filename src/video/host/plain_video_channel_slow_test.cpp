// The 10 s accept deadline of the plain video channel.
#include <gtest/gtest.h>

#include <string>

#include "testing/video_session_fixture.h"
#include "video/host/plain_video_channel.h"

namespace lumaro::remote {
namespace {

TEST(PlainVideoChannelSlowTest, NoConnectionWithin10SecondsExceedsTheDeadline) {
  testing::ControlPair control;
  PlainVideoChannel channel(control.host);
  std::string error;
  try {
    channel.accept(testing::consentedHost(), {});
  } catch (const std::exception& e) {
    error = e.what();
  }
  EXPECT_EQ(error, "Video I/O deadline exceeded");
  // The token went with the failed accept.
  EXPECT_EQ(channel.offerEndpoint().videoToken, (std::array<std::uint8_t, 32>{}));
}

}  // namespace
}  // namespace lumaro::remote
