#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>
#include <optional>
#include <stop_token>

#include "wire/frame.h"

namespace lumaro::remote {

// The outgoing control messages of one running session: a bounded FIFO plus two
// latest-only slots, one for FrameSize and one for coalescable input (mouse
// moves), so that resizes and pointer movement never pile up behind a slow
// connection. Any thread may add; the session supervisor is the one sender and
// takes one message per turn.
//
// The queue has its own lock, taken after the session's mutex and never while
// calling out, so it may be used with or without the session's mutex held.
class ControlQueue {
 public:
  // The FIFO accepts a non-coalesced message only while it holds fewer than this.
  static constexpr std::size_t kCapacity = 256;

  enum class EnqueueResult {
    Queued,
    // The queue is not open (the session is not streaming or is stopping).
    Dropped,
    // The FIFO is full; nothing was added. The session ends with kOverflowText.
    Overflow,
  };

  static constexpr const char* kOverflowText = "Control queue overflow; disconnecting";

  // Accepts messages from now on: the session calls it when streaming starts.
  void open();

  // Refuses further messages, drops every waiting one and wakes a waiting sender.
  // Idempotent; the session calls it when its stop is requested and at cleanup.
  void close();

  // coalesce: the frame replaces whatever waits in the input slot. Otherwise a
  // message waiting in the input slot is appended first, so the order of input
  // events is kept, then the frame. A waiting sender is woken.
  EnqueueResult enqueue(wire::Frame frame, bool coalesce);

  // Puts a FrameSize into its slot, replacing one still waiting. False when closed.
  bool replaceFrameSize(wire::Frame frame);

  // The next message to send: the FIFO's front, else the FrameSize slot, else the
  // input slot. Does not block.
  std::optional<wire::Frame> take();

  // As take(), but when nothing waits, blocks until a message arrives, the queue
  // closes, stop is requested or maxWait has passed. Empty in the last three cases.
  std::optional<wire::Frame> waitAndTake(std::stop_token stop, std::chrono::milliseconds maxWait);

  // Messages in the FIFO (the slots not counted).
  std::size_t size() const;

 private:
  std::optional<wire::Frame> takeLocked();
  bool hasMessageLocked() const;

  mutable std::mutex mutex_;
  std::condition_variable_any wake_;
  bool open_ = false;
  std::deque<wire::Frame> fifo_;
  std::optional<wire::Frame> frameSizeSlot_;
  std::optional<wire::Frame> inputSlot_;
};

}  // namespace lumaro::remote
