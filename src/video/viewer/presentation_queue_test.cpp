#include "video/viewer/presentation_queue.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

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

TEST(PresentationQueueTest, ALateBurstIsShownWithTheHostsSpacing) {
  PresentationQueue queue;
  queue.push(image(0), T);  // anchors the clock: PTS 0 is due at T + 50 ms
  // The next two were held up on the way and arrive together.
  queue.push(image(33), T + 66 * kMs);
  queue.push(image(66), T + 66 * kMs);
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

// Plays 60 images/s with transitUs(i) in transit into the queue, taking every
// millisecond as a UI tick would, and returns how long each image waited from the
// tick that saw it arrive to the tick that showed it (-1: never shown).
std::vector<std::int64_t> waitsOf(PresentationQueue& queue, int images,
                                  std::int64_t (*transitUs)(int index),
                                  std::int64_t intervalUs = 16'667) {
  const std::int64_t kIntervalUs = intervalUs;
  std::vector<std::int64_t> arrivalNs(images);
  for (int i = 0; i < images; ++i) arrivalNs[i] = T + (i * kIntervalUs + transitUs(i)) * 1'000;
  std::vector<std::int64_t> waits(images, -1);
  int next = 0;
  std::int64_t lastShownPts = -1;
  for (std::int64_t now = T; now < arrivalNs.back() + 200 * kMs; now += kMs) {
    while (next < images && arrivalNs[next] <= now) {
      auto made = std::make_shared<BgraImage>();
      made->width = 64;
      made->height = 36;
      made->ptsNs = static_cast<std::uint64_t>(next * kIntervalUs * 1'000);
      queue.push(std::move(made), now);
      ++next;
    }
    const auto current = queue.take(now);
    if (!current || static_cast<std::int64_t>(current->ptsNs) == lastShownPts) continue;
    lastShownPts = static_cast<std::int64_t>(current->ptsNs);
    const auto index = static_cast<std::size_t>(lastShownPts / (kIntervalUs * 1'000));
    const std::int64_t seenNs = (arrivalNs[index] - T + kMs - 1) / kMs * kMs + T;
    waits[index] = now - seenNs;
  }
  return waits;
}

// Every image must be shown, none later than 50 ms after its arrival, and the
// clock must never stall.
TEST(PresentationQueueTest, NoImageWaitsLongerThanTheDelayAfterItArrived) {
  struct Case {
    const char* name;
    std::int64_t (*transitUs)(int index);
  };
  const Case cases[] = {
      // The IDR into a fresh decoder: the anchor image is 33 ms slower than the rest.
      {"first image slower than the rest",
       [](int i) -> std::int64_t { return i == 0 ? 45'000 : 12'000; }},
      {"steady transit", [](int) -> std::int64_t { return 12'000; }},
      {"transit jittering over 20 ms",
       [](int i) -> std::int64_t { return 12'000 + (i * 7 % 20) * 1'000; }},
      {"transit falling from 40 to 10 ms", [](int i) -> std::int64_t { return 40'000 - i * 50; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PresentationQueue queue;
    const auto waits = waitsOf(queue, 600, c.transitUs);
    EXPECT_EQ(std::count(waits.begin(), waits.end(), -1), 0);
    EXPECT_LE(*std::max_element(waits.begin(), waits.end()), PresentationQueue::kDelayNs);
    EXPECT_EQ(queue.stallRecoveries(), 0u);
  }
}

// The low-latency mode: after a second, steady images are shown within the 2 ms
// margin of their arrival, and jittery ones within their lateness plus the margin.
TEST(PresentationQueueTest, TheAdaptiveDelayFollowsHowLateImagesArrive) {
  struct Case {
    const char* name;
    std::int64_t (*transitUs)(int index);
    std::int64_t settledDelayNs;
  };
  const Case cases[] = {
      {"steady transit", [](int) -> std::int64_t { return 12'000; }, 2 * kMs},
      {"every other image 10 ms slower",
       [](int i) -> std::int64_t { return i % 2 ? 22'000 : 12'000; }, 12 * kMs},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PresentationQueue queue;
    queue.setAdaptiveDelay(true);
    EXPECT_EQ(queue.delayNs(), PresentationQueue::kDelayNs);
    // 62.5 images/s, so that arrivals fall on the millisecond ticks exactly.
    const auto waits = waitsOf(queue, 180, c.transitUs, 16'000);
    EXPECT_EQ(queue.delayNs(), c.settledDelayNs);
    EXPECT_EQ(std::count(waits.begin(), waits.end(), -1), 0);
    // The last second: nothing waits longer than the settled delay (and a tick).
    EXPECT_LE(*std::max_element(waits.begin() + 120, waits.end()), c.settledDelayNs + kMs);
    EXPECT_EQ(queue.stallRecoveries(), 0u);
  }
}

TEST(PresentationQueueTest, NextDueIsWhenTheOldestWaitingImageIsShown) {
  PresentationQueue queue;
  EXPECT_EQ(queue.nextDueNs(), std::nullopt);
  queue.push(image(0), T);
  queue.push(image(33), T + 40 * kMs);
  EXPECT_EQ(queue.nextDueNs(), T + 50 * kMs);
  EXPECT_EQ(shownAt(queue, T + 50 * kMs), 0);
  EXPECT_EQ(queue.nextDueNs(), T + 83 * kMs);
  EXPECT_EQ(shownAt(queue, T + 83 * kMs), 33);
  EXPECT_EQ(queue.nextDueNs(), std::nullopt);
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
      // Due by the clock, but never more than 50 ms after its arrival.
      const std::int64_t due = std::min(T + (50 + c.secondPtsMs - 1000) * kMs, pushedAt + 50 * kMs);
      EXPECT_EQ(shownAt(queue, due - 1), 1000);
      EXPECT_EQ(shownAt(queue, due), c.secondPtsMs);
      EXPECT_EQ(queue.stallRecoveries(), 0u);
    }
  }
}

TEST(PresentationQueueTest, AtMostFiveImagesWaitAndTheOldestAreDropped) {
  PresentationQueue queue;
  queue.push(image(0), T);
  // Six more arrive before the first is due.
  for (int i = 1; i < 7; ++i) queue.push(image(i * 5), T + 40 * kMs);
  EXPECT_EQ(queue.size(), 5u);
  EXPECT_EQ(shownAt(queue, T + 59 * kMs), -1);  // PTS 0 and 5 were dropped
  EXPECT_EQ(shownAt(queue, T + 60 * kMs), 10);
  EXPECT_EQ(queue.size(), 4u);
}

TEST(PresentationQueueTest, APauseInArrivalsWithNothingWaitingIsNoStall) {
  PresentationQueue queue;
  queue.push(image(0), T);
  EXPECT_EQ(shownAt(queue, T + 50 * kMs), 0);
  // Nothing changed on the Host for 600 ms; then the next image comes.
  queue.push(image(600), T + 600 * kMs);
  EXPECT_EQ(shownAt(queue, T + 610 * kMs), 0);
  EXPECT_EQ(shownAt(queue, T + 650 * kMs), 600);
  EXPECT_EQ(queue.stallRecoveries(), 0u);
}

// A safety net: with the clock anchored on the fastest image no image waits half a
// second on consistent clocks, but should one (here a take clock lagging the
// pushes), the newest is shown at once and the clock restarts.
TEST(PresentationQueueTest, AStalledScheduleJumpsToTheNewestImageAndRestartsTheClock) {
  PresentationQueue queue;
  queue.push(image(0), T);
  queue.push(image(1000), T + 1000 * kMs);
  queue.push(image(1033), T + 1033 * kMs);
  EXPECT_EQ(shownAt(queue, T + 100 * kMs), 0);
  EXPECT_EQ(shownAt(queue, T + 599 * kMs), 0);
  EXPECT_EQ(queue.stallRecoveries(), 0u);

  EXPECT_EQ(shownAt(queue, T + 600 * kMs), 1033);
  EXPECT_EQ(queue.size(), 0u);
  EXPECT_EQ(queue.stallRecoveries(), 1u);

  // New clock: PTS 1033 ms is at T + 650 ms.
  queue.push(image(1066), T + 640 * kMs);
  EXPECT_EQ(shownAt(queue, T + 682 * kMs), 1033);
  EXPECT_EQ(shownAt(queue, T + 683 * kMs), 1066);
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
  queue.push(image(600), T + 600 * kMs);  // a take clock lagging the pushes
  ASSERT_EQ(shownAt(queue, T + 50 * kMs), 0);
  ASSERT_EQ(shownAt(queue, T + 550 * kMs), 600);  // stall: nothing became due
  ASSERT_EQ(queue.stallRecoveries(), 1u);
  queue.push(image(633), T + 560 * kMs);

  queue.reset();
  EXPECT_EQ(queue.size(), 0u);
  EXPECT_EQ(queue.stallRecoveries(), 0u);
  EXPECT_EQ(shownAt(queue, T + 561 * kMs), -1);
  // PTS continuous with the last push, yet scheduled afresh.
  queue.push(image(666), T + 600 * kMs);
  EXPECT_EQ(shownAt(queue, T + 649 * kMs), -1);
  EXPECT_EQ(shownAt(queue, T + 650 * kMs), 666);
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
