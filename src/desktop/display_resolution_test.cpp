/*
 * Checks displayResolutionFromPixels against worked scales and each of its two error texts, and
 * DisplayResolution::valid at its point bounds; an error case passes only when the call raises
 * std::runtime_error with exactly the expected text.
 */
#include "desktop/display_resolution.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace lumaro::remote {
namespace {

TEST(DisplayResolutionFromPixels, DividesByScalePercent) {
  struct Case {
    std::uint32_t w, h, scale;
    DisplayResolution expected;
  } const cases[] = {
      {1920, 1080, 150, {1280, 720, 1920, 1080}},  {2560, 1440, 125, {2048, 1152, 2560, 1440}},
      {1920, 1080, 100, {1920, 1080, 1920, 1080}}, {2560, 1440, 500, {512, 288, 2560, 1440}},
      {1366, 768, 175, {780, 438, 1366, 768}},
  };
  // Points are truncated: 1366 at 175% is 136600 / 175 = 780.57, so 780; 768 gives 438.86, so 438.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.scale);
    EXPECT_EQ(displayResolutionFromPixels(c.w, c.h, c.scale), c.expected);
  }
}

TEST(DisplayResolutionFromPixels, RejectsScaleAndSizeOutsideTheLimits) {
  struct Case {
    std::uint32_t w, h, scale;
    const char* message;
  } const cases[] = {
      {1920, 1080, 99, "Primary display scale unavailable"},
      {1920, 1080, 501, "Primary display scale unavailable"},
      {16386, 1080, 200, "Unsupported primary display dimensions"},  // points fine, pixels not
      {1, 1080, 100, "Unsupported primary display dimensions"},
      {20000, 1080, 100, "Unsupported primary display dimensions"},
      {4, 4, 300, "Unsupported primary display dimensions"},  // 1x1 points
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.w) + " @" + std::to_string(c.scale));
    try {
      displayResolutionFromPixels(c.w, c.h, c.scale);
      // Reached only when the call returned normally; an exception of another type escapes the
      // catch and fails the test.
      ADD_FAILURE() << "no error";
    } catch (const std::runtime_error& e) {
      EXPECT_STREQ(e.what(), c.message);
    }
  }
}

TEST(DisplayResolution, ValidWhenPointsWithinTwoTo16384) {
  EXPECT_TRUE((DisplayResolution{2, 16384, 0, 0}).valid());
  // A 1-point width is refused even though the pixel fields are in range, because valid() looks
  // only at points.
  EXPECT_FALSE((DisplayResolution{1, 100, 100, 100}).valid());
  EXPECT_FALSE((DisplayResolution{100, 16385, 100, 100}).valid());
}

}  // namespace
}  // namespace lumaro::remote
