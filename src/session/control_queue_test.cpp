/*
 * Exercises ControlQueue from the sender's side. It checks the order in which drain() gets frames
 * back after mixed enqueue, coalesce and FrameSize calls, and the capacity edge. It also checks
 * refusal before open and after close, and the wake-ups of a sender blocked in waitAndTake on
 * another thread.
 */
#include "session/control_queue.h"

#include <gtest/gtest.h>

#include <future>
#include <string>
#include <thread>
#include <vector>

namespace lumaro::remote {
namespace {

using Result = ControlQueue::EnqueueResult;

// Frames told apart by their first payload byte.
wire::Frame frame(wire::MessageType type, std::uint8_t mark) {
  return wire::Frame{wire::typeCode(type), 0, {mark}};
}

// What the sender would send, in order, until the queue is empty.
std::vector<wire::Frame> drain(ControlQueue& queue) {
  // take() never blocks, so the loop ends at the first empty result.
  std::vector<wire::Frame> sent;
  while (auto next = queue.take()) sent.push_back(std::move(*next));
  return sent;
}

// Long enough that only a wake-up, never the time limit, ends the wait: a missing
// wake-up hangs the test until ctest's time-out instead of passing slowly.
constexpr auto kNoTimeLimit = std::chrono::hours(1);

TEST(ControlQueueTest, FifoComesFirstThenTheNewestFrameSizeThenTheNewestMove) {
  using wire::MessageType;
  ControlQueue queue;
  queue.open();
  EXPECT_EQ(queue.enqueue(frame(MessageType::InputEvent, 1), true), Result::Queued);
  EXPECT_TRUE(queue.replaceFrameSize(frame(MessageType::FrameSize, 1)));
  EXPECT_EQ(queue.enqueue(frame(MessageType::InputEvent, 2), true), Result::Queued);
  EXPECT_TRUE(queue.replaceFrameSize(frame(MessageType::FrameSize, 2)));
  EXPECT_TRUE(queue.replaceFrameSize(frame(MessageType::FrameSize, 3)));
  EXPECT_EQ(queue.enqueue(frame(MessageType::InputEvent, 3), true), Result::Queued);
  EXPECT_EQ(queue.enqueue(frame(MessageType::Pong, 1), false), Result::Queued);
  EXPECT_EQ(queue.enqueue(frame(MessageType::InputReset, 1), false), Result::Queued);

  // The move waiting when the Pong arrived goes out before it; later moves were
  // coalesced into it and the two older FrameSizes were replaced.
  const std::vector<wire::Frame> expected = {
      frame(MessageType::InputEvent, 3), frame(MessageType::Pong, 1),
      frame(MessageType::InputReset, 1), frame(MessageType::FrameSize, 3)};
  // FrameSize 3 comes last because the slots are read only once the FIFO is empty, and by then the
  // input slot was already flushed by the Pong.
  EXPECT_EQ(drain(queue), expected);
}

// A non-coalesced event flushes the waiting move first, so a button event never overtakes a move
// made before it. Only moves between two button events merge: 4 replaces 3, while 1 survives.
TEST(ControlQueueTest, ClicksKeepTheirPlaceBetweenMoves) {
  using wire::MessageType;
  ControlQueue queue;
  queue.open();
  queue.enqueue(frame(MessageType::InputEvent, 1), true);   // move
  queue.enqueue(frame(MessageType::InputEvent, 2), false);  // button down
  queue.enqueue(frame(MessageType::InputEvent, 3), true);   // move
  queue.enqueue(frame(MessageType::InputEvent, 4), true);   // move, replaces 3
  queue.enqueue(frame(MessageType::InputEvent, 5), false);  // button up
  const std::vector<wire::Frame> expected = {
      frame(MessageType::InputEvent, 1), frame(MessageType::InputEvent, 2),
      frame(MessageType::InputEvent, 4), frame(MessageType::InputEvent, 5)};
  EXPECT_EQ(drain(queue), expected);
}

TEST(ControlQueueTest, AFullFifoRefusesTheNextMessageButStillCoalesces) {
  using wire::MessageType;
  ControlQueue queue;
  queue.open();
  // The marks run from 0 to 255 and fit the byte, so sent[255] is the last Pong.
  for (std::size_t i = 0; i < ControlQueue::kCapacity; ++i) {
    ASSERT_EQ(queue.enqueue(frame(MessageType::Pong, static_cast<std::uint8_t>(i)), false),
              Result::Queued)
        << i;
  }
  EXPECT_EQ(queue.enqueue(frame(MessageType::InputReset, 0), false), Result::Overflow);
  EXPECT_EQ(queue.size(), ControlQueue::kCapacity);
  // Both slots bypass the FIFO limit, so after the overflow the queue still takes a move and a
  // FrameSize. drain returns them after the 256 Pongs, FrameSize before the move.
  EXPECT_EQ(queue.enqueue(frame(MessageType::InputEvent, 7), true), Result::Queued);
  EXPECT_TRUE(queue.replaceFrameSize(frame(MessageType::FrameSize, 7)));
  EXPECT_EQ(std::string(ControlQueue::kOverflowText), "Control queue overflow; disconnecting");

  const std::vector<wire::Frame> sent = drain(queue);
  ASSERT_EQ(sent.size(), ControlQueue::kCapacity + 2);
  EXPECT_EQ(sent[0], frame(MessageType::Pong, 0));
  EXPECT_EQ(sent[ControlQueue::kCapacity - 1], frame(MessageType::Pong, 255));
  EXPECT_EQ(sent[ControlQueue::kCapacity], frame(MessageType::FrameSize, 7));
  EXPECT_EQ(sent[ControlQueue::kCapacity + 1], frame(MessageType::InputEvent, 7));
}

TEST(ControlQueueTest, OneBelowTheLimitTheWaitingMoveAndTheMessageBothGoIn) {
  using wire::MessageType;
  ControlQueue queue;
  queue.open();
  // 255 Pongs leave the FIFO one below kCapacity.
  for (std::size_t i = 0; i + 1 < ControlQueue::kCapacity; ++i) {
    queue.enqueue(frame(MessageType::Pong, 0), false);
  }
  queue.enqueue(frame(MessageType::InputEvent, 1), true);
  EXPECT_EQ(queue.enqueue(frame(MessageType::InputEvent, 2), false), Result::Queued);
  EXPECT_EQ(queue.size(), ControlQueue::kCapacity + 1);
  // At 257 the check refuses, so the FIFO can exceed kCapacity by one but never by more.
  EXPECT_EQ(queue.enqueue(frame(MessageType::InputEvent, 3), false), Result::Overflow);
}

TEST(ControlQueueTest, NothingIsAcceptedBeforeOpenOrAfterClose) {
  using wire::MessageType;
  ControlQueue queue;
  EXPECT_EQ(queue.enqueue(frame(MessageType::Pong, 1), false), Result::Dropped);
  EXPECT_EQ(queue.enqueue(frame(MessageType::InputEvent, 1), true), Result::Dropped);
  EXPECT_FALSE(queue.replaceFrameSize(frame(MessageType::FrameSize, 1)));
  // take() on an empty queue returns empty, not an error.
  EXPECT_FALSE(queue.take());

  queue.open();
  queue.enqueue(frame(MessageType::Pong, 1), false);
  queue.enqueue(frame(MessageType::InputEvent, 1), true);
  queue.replaceFrameSize(frame(MessageType::FrameSize, 1));
  // close() drops the Pong, the move and the FrameSize alike.
  queue.close();
  EXPECT_EQ(queue.size(), 0u);
  EXPECT_FALSE(queue.take());
  EXPECT_EQ(queue.enqueue(frame(MessageType::Pong, 2), false), Result::Dropped);
  EXPECT_FALSE(queue.replaceFrameSize(frame(MessageType::FrameSize, 2)));
  // A closed queue meets the wait predicate at once, so this returns empty without using its hour.
  EXPECT_FALSE(queue.waitAndTake({}, kNoTimeLimit));
}

TEST(ControlQueueTest, AWaitingSenderWakesForEachKindOfMessage) {
  using wire::MessageType;
  struct Case {
    const char* name;
    void (*add)(ControlQueue&);
    wire::Frame expected;
  };
  const Case cases[] = {
      {"queued", [](ControlQueue& q) { q.enqueue(frame(MessageType::Pong, 9), false); },
       frame(MessageType::Pong, 9)},
      {"coalesced", [](ControlQueue& q) { q.enqueue(frame(MessageType::InputEvent, 9), true); },
       frame(MessageType::InputEvent, 9)},
      {"frame size", [](ControlQueue& q) { q.replaceFrameSize(frame(MessageType::FrameSize, 9)); },
       frame(MessageType::FrameSize, 9)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ControlQueue queue;
    queue.open();
    // The sender may start waiting before or after add runs. Either way the predicate sees the
    // message, so the result does not depend on timing.
    auto sender =
        std::async(std::launch::async, [&queue] { return queue.waitAndTake({}, kNoTimeLimit); });
    c.add(queue);
    const auto sent = sender.get();
    ASSERT_TRUE(sent);
    EXPECT_EQ(*sent, c.expected);
  }
}

TEST(ControlQueueTest, AWaitingSenderWakesOnStopAndOnClose) {
  {
    ControlQueue queue;
    queue.open();
    std::stop_source stop;
    auto sender = std::async(std::launch::async, [&queue, token = stop.get_token()] {
      return queue.waitAndTake(token, kNoTimeLimit);
    });
    // request_stop wakes the wait through wait_for's stop token, with no message added and the
    // queue still open.
    stop.request_stop();
    EXPECT_FALSE(sender.get());
  }
  {
    ControlQueue queue;
    queue.open();
    auto sender =
        std::async(std::launch::async, [&queue] { return queue.waitAndTake({}, kNoTimeLimit); });
    // close() wakes the sender through the !open_ part of the predicate.
    queue.close();
    EXPECT_FALSE(sender.get());
  }
}

TEST(ControlQueueTest, AnIdleSenderReturnsEmptyAfterItsWait) {
  ControlQueue queue;
  queue.open();
  // A zero wait still checks the predicate once and returns empty at once.
  EXPECT_FALSE(queue.waitAndTake({}, std::chrono::milliseconds(0)));
  // With nothing added, the 5 ms wait times out, and takeLocked then finds nothing to return.
  EXPECT_FALSE(queue.waitAndTake({}, std::chrono::milliseconds(5)));
}

}  // namespace
}  // namespace lumaro::remote
