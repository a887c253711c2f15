#include "video/host/encoder_call_thread.h"

#include <condition_variable>
#include <exception>
#include <mutex>
#include <stdexcept>
#include <utility>

namespace lumaro::remote {

// Shared by the owner and the thread, so an abandoned thread never reaches into a
// destroyed owner.
struct EncoderCallThread::State {
  std::mutex mutex;
  std::condition_variable_any changed;
  std::function<void()> call;  // set while a call waits or runs
  bool done = false;           // the last call returned
  std::exception_ptr error;    // what it raised
  bool quit = false;
};

EncoderCallThread::EncoderCallThread() : state_(std::make_shared<State>()) {
  thread_ = std::thread([state = state_] {
    std::unique_lock lock(state->mutex);
    for (;;) {
      state->changed.wait(lock, [&] { return state->quit || (state->call && !state->done); });
      if (!state->call || state->done) return;  // quit with nothing to run
      std::function<void()> call = state->call;
      lock.unlock();
      std::exception_ptr error;
      try {
        call();
      } catch (...) {
        error = std::current_exception();
      }
      // What the call captured goes here, on this thread, also after an abandonment.
      call = nullptr;
      lock.lock();
      state->call = nullptr;
      state->error = error;
      state->done = true;
      state->changed.notify_all();
      if (state->quit) return;
    }
  });
}

EncoderCallThread::~EncoderCallThread() {
  {
    const std::lock_guard lock(state_->mutex);
    state_->quit = true;
  }
  state_->changed.notify_all();
  if (abandoned_) {
    // Still inside a codec call that may never return: it ends on its own.
    thread_.detach();
  } else {
    thread_.join();
  }
}

void EncoderCallThread::run(std::function<void()> call, std::stop_token stop,
                            std::chrono::milliseconds limit) {
  if (abandoned_) throw std::runtime_error(kExceededText);
  const auto deadline = std::chrono::steady_clock::now() + limit;
  std::unique_lock lock(state_->mutex);
  state_->call = std::move(call);
  state_->done = false;
  state_->error = nullptr;
  state_->changed.notify_all();
  const bool done = state_->changed.wait_until(lock, stop, deadline, [&] { return state_->done; });
  if (!done) {
    abandoned_ = true;
    throw std::runtime_error(stop.stop_requested() ? kCancelledText : kExceededText);
  }
  if (state_->error) std::rethrow_exception(std::exchange(state_->error, nullptr));
}

}  // namespace lumaro::remote
