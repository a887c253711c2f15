// The loopback check's own rules, run in-process against a private Xvfb.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "testing/error_of.h"
#include "testing/xvfb_fixture.h"
#include "video_loopback.h"

namespace lumaro::remote {
namespace {

using testing::errorOf;

TEST(VideoLoopbackTest, SyntheticRunChecksEveryDecodedPicture) {
  const LoopbackResult result = runVideoLoopback(false, {320, 240}, 30);
  EXPECT_EQ(result.frames, 30u);
  EXPECT_EQ(result.width, 320u);
  EXPECT_EQ(result.height, 240u);
  // One configuration and one IDR: no forced IDR within 30 pictures.
  EXPECT_EQ(result.configurations, 1u);
  EXPECT_EQ(result.keyFrames, 1u);
  EXPECT_FALSE(result.encoderName.empty());
  EXPECT_EQ(result.encodedWidth, 320u);
}

TEST(VideoLoopbackTest, ArgumentsOutsideTheRulesAreRefused) {
  EXPECT_EQ(errorOf([] {
              runVideoLoopback(false, {320, 240}, 0);
            }),
            "Diagnostic frame count must be 1..650");
  EXPECT_EQ(errorOf([] {
              runVideoLoopback(false, {320, 240}, 651);
            }),
            "Diagnostic frame count must be 1..650");
  EXPECT_EQ(errorOf([] {
              runVideoLoopback(false, {321, 240}, 1);
            }),
            "H264 requires even native dimensions, each <=8192 and <=8294400 pixels; no "
            "automatic 1080p scaling");
}

class VideoLoopbackDesktopTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!testing::XvfbFixture::available()) GTEST_SKIP() << "Xvfb is not installed";
    xvfb = std::make_unique<testing::XvfbFixture>(800, 600);
  }
  std::unique_ptr<testing::XvfbFixture> xvfb;
};

TEST_F(VideoLoopbackDesktopTest, DesktopRunFollowsTheDisplaySize) {
  const LoopbackResult result = runVideoLoopback(true, {320, 240}, 12);
  EXPECT_EQ(result.frames, 12u);
  EXPECT_EQ(result.width, 800u);
  EXPECT_EQ(result.height, 600u);
  EXPECT_EQ(result.keyFrames, 1u);
}

TEST_F(VideoLoopbackDesktopTest, ADesktopThatGoesAwayFailsBothSides) {
  xvfb->killServer();
  const std::string error = errorOf([] { runVideoLoopback(true, {320, 240}, 30); });
  EXPECT_EQ(error.rfind("Host: ", 0), 0u) << error;
  EXPECT_NE(error.find("stop video session; Viewer: Diagnostic stream cancelled before completion"),
            std::string::npos)
      << error;
}

}  // namespace
}  // namespace lumaro::remote
