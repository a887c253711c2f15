#include "video/viewer/presentation_queue.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

namespace lumaro::remote {
namespace {

constexpr std::int64_t kMs = 1'000'000;
constexpr std::int64_t T = 10'000 * kMs;  // an arbitrary steady time

PresentationQueue::Image image(std::int64_t ptsMs, std::uint32_t width = 64,
                               std::uint32_t height = 36) {
  auto made = std::make_shared<BgraImage>();
  made->width = width;
  made->height = height;
  made->ptsNs = static_cast<std::uint64_t>(ptsMs * kMs);
  return made;
}

// The PTS of what take() shows, in milliseconds; -1 for no image.
std::int64_t shownAt(PresentationQueue& queue, std::int64_t nowNs) {
  const auto shown = queue.take(nowNs);
  return shown ? static_cast<std::int64_t>(shown->ptsNs) / kMs : -1;
}

TEST(PresentationQueueTest, ABurstIsShownWithTheHostsSpacingFiftyMillisecondsLater) {
  PresentationQueue queue;
  queue.push(image(0), T);
  queue.push(image(33), T);
  queue.push(image(66), T);
  EXPECT_EQ(queue.size(), 3u);
  EXPECT_EQ(shownAt(queue, T + 49 * kMs), -1);
  EXPECT_EQ(shownAt(queue, T + 50 * kMs), 0);
  EXPECT_EQ(shownAt(queue, T + 82 * kMs), 0);
  EXPECT_EQ(shownAt(queue, T + 83 * kMs), 33);
  EXPECT_EQ(shownAt(queue, T + 115 * kMs), 33);
  EXPECT_EQ(shownAt(queue, T + 116 * kMs), 66);
  EXPECT_EQ(queue.size(), 0u);
  EXPECT_EQ(queue.stallRecoveries(), 0u);
}

TEST(PresentationQueueTest, BrokenContinuityDropsTheWaitingImageAndShowsTheNewOneFiftyMsLater) {
  struct Case {
    const char* name;
    std::int64_t secondPtsMs;
    std::uint32_t secondWidth;
    std::int64_t secondPushMs;  // after T
    bool rebased;
  };
  // The first image, PTS 1000 ms, is pushed at T and due at T + 50 ms.
  const Case cases[] = {
      {"continuous", 1033, 64, 10, false},
      {"jump of exactly one second", 2000, 64, 60, false},
      {"jump of 1.5 s", 2500, 64, 10, true},
      {"PTS backwards", 999, 64, 10, true},
      {"new size with smooth PTS", 1033, 128, 10, true},
      {"schedule exactly 84 ms late", 1033, 64, 167, false},
      {"schedule more than 84 ms late", 1033, 64, 168, true},
      {"schedule exactly 1 s ahead", 1950, 64, 0, false},
      {"schedule more than 1 s ahead", 1951, 64, 0, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PresentationQueue queue;
    queue.push(image(1000), T);
    const std::int64_t pushedAt = T + c.secondPushMs * kMs;
    queue.push(image(c.secondPtsMs, c.secondWidth), pushedAt);
    if (c.rebased) {
      EXPECT_EQ(queue.size(), 1u);
      EXPECT_EQ(shownAt(queue, pushedAt + 49 * kMs), -1);
      EXPECT_EQ(shownAt(queue, pushedAt + 50 * kMs), c.secondPtsMs);
    } else {
      EXPECT_EQ(queue.size(), 2u);
      const std::int64_t due = T + (50 + c.secondPtsMs - 1000) * kMs;
      // Looking in between is only possible while that is no stall (500 ms).
      if (c.secondPtsMs - 1000 < 500) {
        EXPECT_EQ(shownAt(queue, T + 50 * kMs), 1000);
        EXPECT_EQ(shownAt(queue, due - 1), 1000);
      }
      EXPECT_EQ(shownAt(queue, due), c.secondPtsMs);
      EXPECT_EQ(queue.stallRecoveries(), 0u);
    }
  }
}

TEST(PresentationQueueTest, AtMostFiveImagesWaitAndTheOldestAreDropped) {
  PresentationQueue queue;
  for (int i = 0; i < 7; ++i) queue.push(image(i * 33), T);
  EXPECT_EQ(queue.size(), 5u);
  EXPECT_EQ(shownAt(queue, T + 50 * kMs), -1);   // PTS 0 was dropped
  EXPECT_EQ(shownAt(queue, T + 115 * kMs), -1);  // and PTS 33
  EXPECT_EQ(shownAt(queue, T + 116 * kMs), 66);
  EXPECT_EQ(queue.size(), 4u);
}

TEST(PresentationQueueTest, AStalledScheduleJumpsToTheNewestImageAndRestartsTheClock) {
  PresentationQueue queue;
  queue.push(image(0), T);
  EXPECT_EQ(shownAt(queue, T + 50 * kMs), 0);
  // The Host's clock runs ahead of ours: these wait long past the 500 ms limit.
  for (std::int64_t pts : {600, 700, 800, 900}) queue.push(image(pts), T + 100 * kMs);
  EXPECT_EQ(shownAt(queue, T + 549 * kMs), 0);
  EXPECT_EQ(queue.size(), 4u);
  EXPECT_EQ(queue.stallRecoveries(), 0u);

  EXPECT_EQ(shownAt(queue, T + 550 * kMs), 900);
  EXPECT_EQ(queue.size(), 0u);
  EXPECT_EQ(queue.stallRecoveries(), 1u);

  // New clock: PTS 900 ms is at T + 600 ms.
  queue.push(image(933), T + 560 * kMs);
  EXPECT_EQ(shownAt(queue, T + 632 * kMs), 900);
  EXPECT_EQ(shownAt(queue, T + 633 * kMs), 933);
  EXPECT_EQ(queue.stallRecoveries(), 1u);
}

TEST(PresentationQueueTest, AUiThatStoppedTickingTakesWhatIsDueWithoutAStallRecovery) {
  PresentationQueue queue;
  for (int i = 0; i < 30; ++i) queue.push(image(i * 33), T + i * 33 * kMs);
  // No take for a second: the last frame (PTS 957) is due at T + 1007 ms.
  EXPECT_EQ(shownAt(queue, T + 1000 * kMs), 924);
  EXPECT_EQ(queue.stallRecoveries(), 0u);
  EXPECT_EQ(queue.size(), 1u);
  EXPECT_EQ(shownAt(queue, T + 1007 * kMs), 957);
}

TEST(PresentationQueueTest, ResetForgetsEverythingAndTheNextPushRebases) {
  PresentationQueue queue;
  queue.push(image(0), T);
  ASSERT_EQ(shownAt(queue, T + 50 * kMs), 0);
  for (std::int64_t pts : {600, 700}) queue.push(image(pts), T + 100 * kMs);
  ASSERT_EQ(shownAt(queue, T + 550 * kMs), 700);  // stall: nothing became due
  ASSERT_EQ(queue.stallRecoveries(), 1u);

  queue.reset();
  EXPECT_EQ(queue.size(), 0u);
  EXPECT_EQ(queue.stallRecoveries(), 0u);
  EXPECT_EQ(shownAt(queue, T + 551 * kMs), -1);
  // PTS continuous with the last push, yet scheduled afresh.
  queue.push(image(733), T + 600 * kMs);
  EXPECT_EQ(shownAt(queue, T + 649 * kMs), -1);
  EXPECT_EQ(shownAt(queue, T + 650 * kMs), 733);
}

TEST(PresentationQueueTest, AnEmptyImageIsIgnored) {
  PresentationQueue queue;
  queue.push(nullptr, T);
  EXPECT_EQ(queue.size(), 0u);
  EXPECT_EQ(shownAt(queue, T + 10'000 * kMs), -1);
  // The stall clock starts with the first real image, not the empty push.
  queue.push(image(0), T + 10'000 * kMs);
  EXPECT_EQ(shownAt(queue, T + 10'049 * kMs), -1);
  EXPECT_EQ(queue.stallRecoveries(), 0u);
}

TEST(PresentationQueueTest, ExtremePtsValuesRebaseInsteadOfOverflowing) {
  PresentationQueue queue;
  auto far = std::make_shared<BgraImage>();
  far->width = 64;
  far->height = 36;
  far->ptsNs = std::numeric_limits<std::uint64_t>::max() - 10;
  queue.push(image(0), T);
  queue.push(far, T);  // a jump of centuries
  EXPECT_EQ(queue.size(), 1u);
  EXPECT_EQ(queue.take(T + 50 * kMs), far);
}

TEST(DisplayLatencyTest, AgeOfTheImageOnTheHostPlusTimeSinceThePingArrived) {
  // Host clock 10 000 ms at the Ping; the image was captured at 9 950 ms; the Ping
  // arrived 20 ms ago.
  EXPECT_DOUBLE_EQ(displayLatencyMs(10'000, 5'000 * kMs, 9'950 * kMs, 5'020 * kMs), 70.0);
  // An image captured after the Ping still gives the right (smaller) age.
  EXPECT_DOUBLE_EQ(displayLatencyMs(10'000, 5'000 * kMs, 10'010 * kMs, 5'040 * kMs), 30.0);
  EXPECT_DOUBLE_EQ(displayLatencyMs(10'000, 5'000 * kMs, 10'000 * kMs + 500'000, 5'000 * kMs),
                   -0.5);
  const double extreme = displayLatencyMs(std::numeric_limits<std::uint64_t>::max(),
                                          std::numeric_limits<std::int64_t>::min(), 0,
                                          std::numeric_limits<std::int64_t>::max());
  EXPECT_TRUE(std::isfinite(extreme));
}

}  // namespace
}  // namespace lumaro::remote
