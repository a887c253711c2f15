#include "window/letterbox.h"

#include <gtest/gtest.h>

namespace lumaro::remote {
namespace {

TEST(LetterboxTest, RectangleTable) {
  struct Case {
    int clientW, clientH;
    std::uint32_t imageW, imageH;
    LetterboxRect expected;
  };
  const Case cases[] = {
      // 563 rows: 1080 x 1000/1920 is 562.5, rounded away from zero.
      {1000, 1000, 1920, 1080, {0, 218, 1000, 781}},
      // Upscaled, bars left and right.
      {1920, 1080, 640, 480, {240, 0, 1680, 1080}},
      // Same aspect: the whole area.
      {1280, 720, 1920, 1080, {0, 0, 1280, 720}},
      // An odd leftover row: (563 - 562) / 2 truncates to 0, (563 + 562) / 2 to 562.
      {1000, 563, 1000, 562, {0, 0, 1000, 562}},
      // 1.6875 rows round to 2.
      {3, 1000, 1920, 1080, {0, 499, 3, 501}},
      // Nothing to draw into, or nothing to draw.
      {0, 720, 1920, 1080, {}},
      {1280, -5, 1920, 1080, {}},
      {1280, 720, 0, 1080, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message()
                 << c.clientW << "x" << c.clientH << " image " << c.imageW << "x" << c.imageH);
    EXPECT_EQ(letterboxRect(c.clientW, c.clientH, c.imageW, c.imageH), c.expected);
  }
}

TEST(LetterboxTest, PointMappingTable) {
  // A 1000-pixel-wide image area starting at left = 100.
  const LetterboxRect rect{100, 50, 1100, 550};
  struct Case {
    int x, y;
    bool allowClamp;
    std::optional<NormalizedPoint> expected;
  };
  const Case cases[] = {
      {100, 50, false, NormalizedPoint{0.0, 0.0}},
      {1099, 549, false, NormalizedPoint{1.0, 1.0}},
      {600, 300, false, NormalizedPoint{500.0 / 999, 250.0 / 499}},
      // The bars and beyond: nothing, unless clamping is allowed.
      {99, 300, false, std::nullopt},
      {1100, 300, false, std::nullopt},
      {600, 550, false, std::nullopt},
      {-20, 300, true, NormalizedPoint{0.0, 250.0 / 499}},
      {5000, -7, true, NormalizedPoint{1.0, 0.0}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.x << "," << c.y << " clamp " << c.allowClamp);
    const auto got = mapToImage(rect, c.x, c.y, c.allowClamp);
    ASSERT_EQ(got.has_value(), c.expected.has_value());
    if (got) {
      EXPECT_DOUBLE_EQ(got->x, c.expected->x);
      EXPECT_DOUBLE_EQ(got->y, c.expected->y);
    }
  }
  EXPECT_FALSE(mapToImage(LetterboxRect{}, 0, 0, true));
  // A one-pixel-wide image maps its only column to 0 without dividing by zero.
  const auto single = mapToImage(LetterboxRect{10, 0, 11, 1}, 10, 0, false);
  ASSERT_TRUE(single);
  EXPECT_EQ(single->x, 0.0);
}

}  // namespace
}  // namespace lumaro::remote
