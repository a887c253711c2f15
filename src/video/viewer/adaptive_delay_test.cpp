#include "video/viewer/adaptive_delay.h"

#include <gtest/gtest.h>

namespace lumaro::remote {
namespace {

constexpr std::int64_t kMs = 1'000'000;
constexpr std::int64_t kFrameNs = 16'666'667;

// 60 images/s; lateMs(i) is how much later than the fastest image image i arrives.
TEST(AdaptiveDelayTest, FollowsTheNinetyFifthPercentileOfLatenessPlusTwoMilliseconds) {
  struct Case {
    const char* name;
    int images;
    std::int64_t (*lateMs)(int i);
    std::int64_t expectedNs;
  };
  // The slew allows 100 ms a second: this much per image.
  constexpr std::int64_t kStep = kFrameNs / 10;
  const Case cases[] = {
      {"steady arrivals settle at the margin", 60, [](int) -> std::int64_t { return 0; }, 2 * kMs},
      {"going down no faster than the slew", 16, [](int) -> std::int64_t { return 0; },
       50 * kMs - 15 * kStep},
      {"going up no faster than the slew", 12, [](int) -> std::int64_t { return 80; },
       50 * kMs + 11 * kStep},
      {"half the images 19 ms late", 240, [](int i) -> std::int64_t { return i % 2 ? 19 : 0; },
       21 * kMs},
      {"one late image in two seconds is ignored", 240,
       [](int i) -> std::int64_t { return i == 200 ? 100 : 0; }, 2 * kMs},
      {"lateness older than two seconds no longer counts", 360,
       [](int i) -> std::int64_t { return i < 60 ? 30 : 0; }, 2 * kMs},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    AdaptiveDelay delay(50 * kMs);
    for (int i = 0; i < c.images; ++i) {
      const std::int64_t now = i * kFrameNs;
      delay.add(c.lateMs(i) * kMs, 0, now);
    }
    EXPECT_EQ(delay.delayNs(), c.expectedNs);
  }
}

TEST(AdaptiveDelayTest, EarlierArrivalsCountAgainstTheFastestImageKnownNow) {
  AdaptiveDelay delay(0);
  // Sixty arrivals at offset 10 ms: all as fast as the fastest so far.
  for (int i = 0; i < 60; ++i) delay.add(10 * kMs, 10 * kMs, i * kFrameNs);
  EXPECT_EQ(delay.delayNs(), 2 * kMs);
  // A faster image: the earlier ones now count as 10 ms late.
  for (int i = 60; i < 64; ++i) delay.add(0, 0, i * kFrameNs);
  EXPECT_EQ(delay.delayNs(), 2 * kMs + 4 * (kFrameNs / 10));  // rising at the slew
  delay.reset(50 * kMs);
  EXPECT_EQ(delay.delayNs(), 50 * kMs);
}

}  // namespace
}  // namespace lumaro::remote
