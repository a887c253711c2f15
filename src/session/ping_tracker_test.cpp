/*
 * Tests PingTracker by passing hand-picked millisecond clocks instead of reading a real clock.
 * They cover the Ping schedule, which Pongs count, the 15 s limit, the echo of Pings with the
 * optional peer clock, refused payload lengths and extreme clock values. Each test builds its own
 * tracker and calls start before pingDue, as the session does.
 */
#include "session/ping_tracker.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "testing/error_of.h"

namespace lumaro::remote {
namespace {

// Builds the 8-byte big-endian payload, most significant byte first, so expected payloads compare
// byte for byte with the tracker's frames.
std::vector<std::uint8_t> token(std::uint64_t value) {
  std::vector<std::uint8_t> bytes;
  for (int shift = 56; shift >= 0; shift -= 8)
    bytes.push_back(static_cast<std::uint8_t>(value >> shift));
  return bytes;
}

TEST(PingTrackerTest, FirstPingAtStartThenEveryFiveSecondsCarryingTheClock) {
  PingTracker tracker;
  tracker.start(1000);
  const auto first = tracker.pingDue(1000);
  ASSERT_TRUE(first);
  EXPECT_TRUE(first->is(wire::MessageType::Ping));
  EXPECT_EQ(first->payload, token(1000));
  // The same millisecond is not due again: the next Ping waits until 1000 + 5000 = 6000.
  EXPECT_FALSE(tracker.pingDue(1000));
  EXPECT_FALSE(tracker.pingDue(5999));
  const auto second = tracker.pingDue(6000);
  ASSERT_TRUE(second);
  EXPECT_EQ(second->payload, token(6000));
  // A late turn sends at once and counts the next interval from there.
  const auto third = tracker.pingDue(12500);
  ASSERT_TRUE(third);
  EXPECT_EQ(third->payload, token(12500));
  EXPECT_FALSE(tracker.pingDue(17499));
  EXPECT_TRUE(tracker.pingDue(17500));
}

TEST(PingTrackerTest, OnlyPongsEchoingOneOfTheLastTwoPingsCount) {
  struct Case {
    const char* name;
    std::uint64_t token;
    std::int64_t arrivalMs;
    bool counts;
    double rttMs;
  };
  // Pings went out at 1000, 6000 and 11000.
  const Case cases[] = {
      {"last ping", 11000, 11040, true, 40.0},
      {"previous ping", 6000, 11100, true, 5100.0},
      {"echo arriving at the same millisecond", 11000, 11000, true, 0.0},
      {"third-last ping", 1000, 11040, false, 0},
      {"never sent", 7000, 11040, false, 0},
      {"zero", 0, 11040, false, 0},
      {"sent token but clock before it", 11000, 10990, false, 0},
      {"beyond the signed range", 0x8000000000002AF8ull, 11040, false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh tracker for each case, so an accepted Pong in one case cannot change the state the
    // next case starts from.
    PingTracker tracker;
    tracker.start(1000);
    ASSERT_TRUE(tracker.pingDue(1000));
    ASSERT_TRUE(tracker.pingDue(6000));
    ASSERT_TRUE(tracker.pingDue(11000));
    EXPECT_EQ(tracker.onPong(token(c.token), c.arrivalMs), c.counts);
    if (c.counts) {
      EXPECT_EQ(tracker.lastPongMs(), c.arrivalMs);
      EXPECT_EQ(tracker.rttMs(), c.rttMs);
    } else {
      // A refused Pong leaves the start time as the last Pong and keeps the initial round-trip
      // time.
      EXPECT_EQ(tracker.lastPongMs(), 1000);
      EXPECT_EQ(tracker.rttMs(), PingTracker::kInitialRttMs);
    }
  }
}

TEST(PingTrackerTest, TimesOutFifteenSecondsAfterTheLastValidPong) {
  PingTracker tracker;
  tracker.start(1000);
  tracker.pingDue(1000);
  // start(1000) set the last Pong to 1000, so 16000 is exactly 15000 ms later, which is not more
  // than the limit; 16001 is.
  EXPECT_FALSE(tracker.timedOut(16000));
  EXPECT_TRUE(tracker.timedOut(16001));

  ASSERT_TRUE(tracker.onPong(token(1000), 1200));
  EXPECT_FALSE(tracker.timedOut(16200));
  tracker.pingDue(6000);
  // An unmatched Pong keeps the peer from looking alive.
  EXPECT_FALSE(tracker.onPong(token(5999), 16000));
  // The valid Pong at 1200 moved the limit to 1200 + 15000 = 16200; the refused one at 16000 did
  // not move it, so 16201 times out.
  EXPECT_TRUE(tracker.timedOut(16201));
  EXPECT_EQ(std::string(PingTracker::kTimeoutText), "Control Ping/Pong timed out (15 seconds)");
}

TEST(PingTrackerTest, PingIsAnsweredWithTheSameBytesAndItsClockKeptOnlyWhenAsked) {
  const std::vector<std::uint8_t> bytes = token(0x0102030405060708ull);
  PingTracker plain;
  const wire::Frame pong = plain.onPing(bytes, 42);
  EXPECT_TRUE(pong.is(wire::MessageType::Pong));
  EXPECT_EQ(pong.reserved, 0);
  EXPECT_EQ(pong.payload, bytes);
  EXPECT_FALSE(plain.peerClock());

  PingTracker timestamps(true);
  EXPECT_FALSE(timestamps.peerClock());
  // Only the latest Ping's clock is kept: the second call replaces this one.
  timestamps.onPing(token(7000), 123'000'000);
  timestamps.onPing(bytes, 456'000'000);
  const auto clock = timestamps.peerClock();
  ASSERT_TRUE(clock);
  EXPECT_EQ(clock->hostClockMs, 0x0102030405060708ull);
  EXPECT_EQ(clock->arrivalNs, 456'000'000);
}

TEST(PingTrackerTest, TokensOfAnyOtherLengthAreRefused) {
  PingTracker tracker(true);
  tracker.start(1000);
  tracker.pingDue(1000);
  // Lengths on both sides of 8, including zero.
  for (std::size_t size : {0u, 1u, 7u, 9u, 16u}) {
    SCOPED_TRACE(size);
    std::vector<std::uint8_t> payload(size, 0);
    EXPECT_EQ(testing::errorOf([&] { tracker.onPing(payload, 5); }), "Invalid Ping/Pong token");
    EXPECT_EQ(testing::errorOf([&] { tracker.onPong(payload, 1100); }), "Invalid Ping/Pong token");
  }
  // The refused payloads left no trace: no peer clock was stored and the last Pong is still the
  // start time.
  EXPECT_FALSE(tracker.peerClock());
  EXPECT_EQ(tracker.lastPongMs(), 1000);
}

TEST(PingTrackerTest, ExtremeClockValuesStayFiniteAndDoNotOverflow) {
  constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
  PingTracker tracker;
  tracker.start(1);
  tracker.pingDue(1);
  // A Pong at the largest clock value still gives the exact difference kMax - 1.
  ASSERT_TRUE(tracker.onPong(token(1), kMax));
  EXPECT_TRUE(std::isfinite(tracker.rttMs()));
  EXPECT_EQ(tracker.rttMs(), static_cast<double>(kMax - 1));

  PingTracker early;
  // Starting at the smallest clock and checking at the largest relies on the unsigned difference;
  // equal clocks never time out because nowMs must exceed the last Pong.
  early.start(std::numeric_limits<std::int64_t>::min());
  EXPECT_TRUE(early.timedOut(kMax));
  EXPECT_FALSE(early.timedOut(std::numeric_limits<std::int64_t>::min()));
}

}  // namespace
}  // namespace lumaro::remote
