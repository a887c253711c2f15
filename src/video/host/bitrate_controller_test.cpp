/*
 * Checks the controller's arithmetic, pacing and band edges by feeding samples one simulated
 * second apart, so that every call is evaluated.
 */
#include "video/host/bitrate_controller.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace lumaro::remote {
namespace {

// Good in every field; the bad sample differs only in frameMs 200, which is over the 150 limit.
FrameTimings good() { return {1, 0.0, 20.0, 5.0, 10.0}; }
FrameTimings bad() { return {1, 0.0, 200.0, 5.0, 10.0}; }

TEST(BitrateControllerTest, FourGoodSecondsRaiseThenOneBadLowers) {
  BitrateController c;
  EXPECT_EQ(c.update(0, good()), 6'000'000u);
  EXPECT_EQ(c.update(1000, good()), 6'000'000u);
  EXPECT_EQ(c.update(2000, good()), 6'000'000u);
  EXPECT_EQ(c.update(3000, good()), 6'600'000u);
  // 6,600,000 * 8 / 10 = 5,280,000; one bad second undoes the raise and more.
  EXPECT_EQ(c.update(4000, bad()), 5'280'000u);
}

TEST(BitrateControllerTest, EvaluatesAtMostOncePerSecond) {
  BitrateController c;
  // The first call is always evaluated: 6,000,000 * 0.8 = 4,800,000, and at 1000 it drops again to
  // 3,840,000.
  EXPECT_EQ(c.update(0, bad()), 4'800'000u);
  // 999 ms later: ignored, even a bad sample.
  EXPECT_EQ(c.update(999, bad()), 4'800'000u);
  EXPECT_EQ(c.update(1000, bad()), 3'840'000u);
}

TEST(BitrateControllerTest, LimitsAndBands) {
  struct Case {
    const char* name;
    std::uint32_t start;
    FrameTimings sample;
    int repeats;
    std::uint32_t expected;
  };
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // 3,500,000 * 0.8 = 2,800,000 is lifted to the 3,000,000 floor. An rtt of 100 or 120 is neither
  // under 80 (good) nor over 180 (bad), so eight samples leave the rate unchanged.
  const Case cases[] = {
      {"floor at 3 Mbit/s", 3'500'000, bad(), 1, 3'000'000},
      {"cap at 12 Mbit/s", 11'500'000, good(), 4, 12'000'000},
      {"rtt 120 is neither good nor bad", 6'000'000, {1, 0, 20, 5, 120}, 8, 6'000'000},
      {"default rtt 100 never raises", 6'000'000, {1, 0, 20, 5, 100}, 8, 6'000'000},
      {"not finite is bad", 6'000'000, {1, 0, nan, 5, 10}, 1, 4'800'000},
      {"two frames is bad", 6'000'000, {2, 0, 20, 5, 10}, 1, 4'800'000},
      {"extra over 80 is bad", 6'000'000, {1, 81, 20, 5, 10}, 1, 4'800'000},
      {"send over 80 is bad", 6'000'000, {1, 0, 20, 81, 10}, 1, 4'800'000},
      {"rtt over 180 is bad", 6'000'000, {1, 0, 20, 5, 181}, 1, 4'800'000},
      {"frame 150 is only not good", 6'000'000, {1, 0, 150, 5, 10}, 8, 6'000'000},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    BitrateController c(k.start);
    std::uint32_t rate = 0;
    // Each repeat is 1000 ms after the last, so every sample is evaluated.
    for (int i = 0; i < k.repeats; ++i) rate = c.update(i * 1000, k.sample);
    EXPECT_EQ(rate, k.expected);
  }
}

TEST(BitrateControllerTest, MiddleBandRestartsTheGoodStreak) {
  BitrateController c;
  c.update(0, good());
  c.update(1000, good());
  c.update(2000, good());
  c.update(3000, {1, 0, 20, 5, 120});  // between the bands
  // The middle sample reset the streak, so this is only the first good second again; the raise
  // comes on the fourth good second after it, at 7000.
  EXPECT_EQ(c.update(4000, good()), 6'000'000u);
  c.update(5000, good());
  c.update(6000, good());
  EXPECT_EQ(c.update(7000, good()), 6'600'000u);
}

}  // namespace
}  // namespace lumaro::remote
