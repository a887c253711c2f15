/*
 * Keeps one session's outgoing control frames behind a single mutex. Producers call enqueue or
 * replaceFrameSize, the sender calls take or waitAndTake, and open and close gate both sides. Each
 * change notifies the waiting sender only after the lock is released.
 */
#include "session/control_queue.h"

#include <utility>

namespace lumaro::remote {

void ControlQueue::open() {
  std::lock_guard lock(mutex_);
  open_ = true;
}

void ControlQueue::close() {
  {
    std::lock_guard lock(mutex_);
    open_ = false;
    fifo_.clear();
    frameSizeSlot_.reset();
    inputSlot_.reset();
  }
  wake_.notify_all();
}

ControlQueue::EnqueueResult ControlQueue::enqueue(wire::Frame frame, bool coalesce) {
  {
    std::lock_guard lock(mutex_);
    if (!open_) return EnqueueResult::Dropped;
    // Coalescing skips the capacity check, so a move is still accepted when the FIFO is full.
    if (coalesce) {
      inputSlot_ = std::move(frame);
    } else {
      // The check runs before the waiting move is flushed. At 255 entries the move and the frame
      // both go in, and the FIFO holds 257.
      if (fifo_.size() >= kCapacity) return EnqueueResult::Overflow;
      if (inputSlot_) {
        fifo_.push_back(std::move(*inputSlot_));
        inputSlot_.reset();
      }
      fifo_.push_back(std::move(frame));
    }
  }
  wake_.notify_all();
  return EnqueueResult::Queued;
}

bool ControlQueue::replaceFrameSize(wire::Frame frame) {
  {
    std::lock_guard lock(mutex_);
    if (!open_) return false;
    frameSizeSlot_ = std::move(frame);
  }
  wake_.notify_all();
  return true;
}

std::optional<wire::Frame> ControlQueue::take() {
  std::lock_guard lock(mutex_);
  return takeLocked();
}

std::optional<wire::Frame> ControlQueue::waitAndTake(std::stop_token stop,
                                                     std::chrono::milliseconds maxWait) {
  std::unique_lock lock(mutex_);
  // Counting a closed queue as ready lets close() end the wait at once.
  wake_.wait_for(lock, stop, maxWait, [this] { return !open_ || hasMessageLocked(); });
  // A stop wins even over a waiting message. After a time-out or close, whatever remains is taken,
  // which after close is nothing.
  if (stop.stop_requested()) return std::nullopt;
  return takeLocked();
}

std::size_t ControlQueue::size() const {
  std::lock_guard lock(mutex_);
  return fifo_.size();
}

bool ControlQueue::hasMessageLocked() const {
  return !fifo_.empty() || frameSizeSlot_ || inputSlot_;
}

std::optional<wire::Frame> ControlQueue::takeLocked() {
  std::optional<wire::Frame> next;
  if (!fifo_.empty()) {
    next = std::move(fifo_.front());
    fifo_.pop_front();
  } else if (frameSizeSlot_) {
    next = std::move(frameSizeSlot_);
    frameSizeSlot_.reset();
  } else if (inputSlot_) {
    next = std::move(inputSlot_);
    inputSlot_.reset();
  }
  return next;
}

}  // namespace lumaro::remote
