/*
 * Implements the gate as a small state machine guarded by one mutex, with a condition variable
 * that wakes the updater's thread. awaitPreparation moves Idle to Waiting and blocks. The two
 * record calls from the UI move Waiting to Prepared once both halves are true, in either order, or
 * to Refused on the first false. Prepared and Refused persist until recover() returns to Idle,
 * while cancel() sets a flag that no later call clears.
 */
#include "updates/update_gate.h"

namespace lumaro::remote {

bool UpdateGate::awaitPreparation(const std::function<void()>& ask) {
  std::unique_lock lock(mutex_);
  if (cancelled_) return false;
  // A preparation already granted is reused without asking the UI again.
  if (state_ == State::Prepared) return true;
  // Refused, or a wait already running, answers false without calling ask.
  if (state_ != State::Idle) return false;
  state_ = State::Waiting;
  // Cleared here so that halves recorded in an earlier round cannot complete this one.
  uiPrepared_ = false;
  logFlushed_ = false;
  if (!ask) {
    state_ = State::Refused;
    return false;
  }
  // The UI answers on its own thread, possibly from inside ask: never hold the lock there.
  lock.unlock();
  // If ask records the answers itself, the state has left Waiting before the wait starts, and the
  // predicate returns at once.
  ask();
  lock.lock();
  const bool answered =
      changed_.wait_for(lock, limit_, [this] { return state_ != State::Waiting || cancelled_; });
  // A timeout refuses only if nothing moved the state; an answer arriving later finds the state no
  // longer Waiting and is ignored. A recover() during the wait sets Idle, which also ends the wait
  // with false.
  if (!answered && state_ == State::Waiting) state_ = State::Refused;
  // Cancellation outweighs a preparation recorded in the same moment.
  return !cancelled_ && state_ == State::Prepared;
}

void UpdateGate::recordUiPrepared(bool prepared) {
  const std::lock_guard lock(mutex_);
  if (state_ != State::Waiting) return;
  if (!prepared) {
    state_ = State::Refused;
  } else {
    uiPrepared_ = true;
    if (logFlushed_) state_ = State::Prepared;
  }
  changed_.notify_all();
}

void UpdateGate::recordLogFlushed(bool flushed) {
  const std::lock_guard lock(mutex_);
  if (state_ != State::Waiting) return;
  if (!flushed) {
    state_ = State::Refused;
  } else {
    logFlushed_ = true;
    if (uiPrepared_) state_ = State::Prepared;
  }
  changed_.notify_all();
}

void UpdateGate::recover() {
  const std::lock_guard lock(mutex_);
  // cancelled_ is left as it is, so a cancelled gate keeps refusing after recovery.
  state_ = State::Idle;
  changed_.notify_all();
}

void UpdateGate::cancel() {
  const std::lock_guard lock(mutex_);
  cancelled_ = true;
  changed_.notify_all();
}

bool UpdateGate::pending() const {
  const std::lock_guard lock(mutex_);
  return state_ == State::Waiting && !cancelled_;
}

UpdateGate::State UpdateGate::state() const {
  const std::lock_guard lock(mutex_);
  return state_;
}

}  // namespace lumaro::remote
