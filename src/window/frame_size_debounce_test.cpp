/*
 * Tests FrameSizeDebounce against a fake clock that starts at 1000 ms and advances 10 ms per poll.
 * The sender records width, height, serial and send time, and returns the fixture's accept flag.
 * The cases cover a resize burst, minimising, new and repeated streams, the 2..16384 range and a
 * refused send.
 */
#include "window/frame_size_debounce.h"

#include <gtest/gtest.h>

#include <tuple>
#include <vector>

namespace lumaro::remote {
namespace {

constexpr std::int64_t kMs = 1'000'000;

// Drives the debounce the way the window does: a poll every 10 ms of a fake clock.
class FrameSizeDebounceTest : public ::testing::Test {
 protected:
  void runUntil(std::int64_t endNs) {
    // now is a fixture field, so time keeps advancing across runUntil calls, and the sender
    // records the time of the poll that sent.
    for (; now < endNs; now += 10 * kMs) {
      debounce.poll(now, minimized, size, [&](std::uint32_t w, std::uint32_t h, std::uint64_t s) {
        sent.emplace_back(w, h, s, now);
        return accept;
      });
    }
  }
  std::size_t sentCount() const { return sent.size(); }

  FrameSizeDebounce debounce;
  std::int64_t now = 1'000 * kMs;
  bool minimized = false;
  bool accept = true;
  std::optional<std::pair<int, int>> size = std::pair{1104, 681};
  std::vector<std::tuple<std::uint32_t, std::uint32_t, std::uint64_t, std::int64_t>> sent;
};

TEST_F(FrameSizeDebounceTest, AResizeBurstSendsOneFrameSizeAfterItSettles) {
  debounce.setStream(7, now, minimized);
  // setStream arms the timer, and the size is sent at the poll 150 ms later.
  runUntil(now + 300 * kMs);
  ASSERT_EQ(sentCount(), 1u);  // the new stream hears the size
  // A burst of changes 40 ms apart: nothing until 150 ms after the last one.
  std::int64_t last = 0;
  for (int i = 0; i < 10; ++i) {
    size = std::pair{800 + i * 10, 600 + i};
    debounce.schedule(now, minimized);
    last = now;
    // Each change restarts the 150 ms wait 40 ms after the previous one, so the timer never fires
    // during the burst.
    runUntil(now + 40 * kMs);
  }
  runUntil(now + 500 * kMs);
  ASSERT_EQ(sentCount(), 2u);
  // The last change is i = 9, giving 800 + 90 by 600 + 9. Polls fall on a 10 ms grid, so the send
  // lands exactly 150 ms after that change.
  EXPECT_EQ(sent[1], std::make_tuple(890u, 609u, 7u, last + 150 * kMs));

  // Back to the size already sent: nothing more.
  debounce.schedule(now, minimized);
  runUntil(now + 500 * kMs);
  // The size is still 890 by 609, equal to the last one accepted, so the armed timer fires without
  // sending.
  EXPECT_EQ(sentCount(), 2u);
}

TEST_F(FrameSizeDebounceTest, MinimisingStopsAPendingFrameSizeAndRestoringSchedulesOne) {
  debounce.setStream(7, now, minimized);
  // 100 ms is before the 150 ms deadline, so the cancel catches the pending FrameSize.
  runUntil(now + 100 * kMs);
  debounce.cancel();  // minimised
  minimized = true;
  debounce.schedule(now, minimized);  // size changes while minimised schedule nothing
  runUntil(now + 500 * kMs);
  EXPECT_EQ(sentCount(), 0u);
  minimized = false;
  // Restoring arms the timer again, and the unchanged size is sent because none was sent before.
  debounce.schedule(now, minimized);
  runUntil(now + 500 * kMs);
  ASSERT_EQ(sentCount(), 1u);
}

TEST_F(FrameSizeDebounceTest, ANewStreamHearsTheSameSizeAgain) {
  debounce.setStream(7, now, minimized);
  runUntil(now + 200 * kMs);
  debounce.setStream(7, now, minimized);  // the same stream again: nothing new
  runUntil(now + 200 * kMs);
  // Serial 8 clears the last size, so 1104 by 681 goes out again.
  debounce.setStream(8, now, minimized);
  runUntil(now + 200 * kMs);
  ASSERT_EQ(sentCount(), 2u);
  EXPECT_EQ(std::get<2>(sent[0]), 7u);
  EXPECT_EQ(std::get<2>(sent[1]), 8u);
  EXPECT_EQ(std::get<0>(sent[1]), 1104u);

  debounce.setStream(0, now, minimized);  // streaming ended
  // With serial 0, schedule arms nothing.
  debounce.schedule(now, minimized);
  runUntil(now + 200 * kMs);
  EXPECT_EQ(sentCount(), 2u);
}

TEST_F(FrameSizeDebounceTest, SizesOutsideTheFrameSizeRangeAreNeverSent) {
  const std::optional<std::pair<int, int>> sizes[] = {std::pair{1, 600}, std::pair{800, 0},
                                                      std::pair{16385, 600}, std::pair{800, 16385},
                                                      std::nullopt};
  std::uint64_t serial = 1;
  for (const auto& s : sizes) {
    size = s;
    // Each new serial arms the timer, and each size, or missing size, is rejected at poll.
    debounce.setStream(serial++, now, minimized);
    runUntil(now + 200 * kMs);
  }
  EXPECT_EQ(sentCount(), 0u);
  // The range bounds themselves are accepted.
  size = std::pair{16384, 2};
  debounce.schedule(now, minimized);
  runUntil(now + 200 * kMs);
  EXPECT_EQ(sentCount(), 1u);
}

TEST_F(FrameSizeDebounceTest, ARefusedFrameSizeIsTriedAgainOnTheNextChange) {
  accept = false;
  debounce.setStream(7, now, minimized);
  runUntil(now + 200 * kMs);
  // The refused size was not remembered.
  EXPECT_EQ(debounce.lastFrameSize(), std::make_pair(0u, 0u));
  accept = true;
  // The same size is sent again because the refused attempt was not stored.
  debounce.schedule(now, minimized);
  runUntil(now + 200 * kMs);
  ASSERT_EQ(sentCount(), 2u);
  EXPECT_EQ(debounce.lastFrameSize(), std::make_pair(1104u, 681u));
}

}  // namespace
}  // namespace lumaro::remote
