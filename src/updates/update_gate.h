#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>

namespace lumaro::remote {

// Where the updater's thread waits for the UI before an installation: the UI must stop
// every remote activity and flush the log, and answers through lmr_prepare_update or
// lmr_decline_update. A refusal stays in force until recover().
class UpdateGate {
 public:
  enum class State { Idle = 0, Waiting = 1, Prepared = 2, Refused = 3 };

  explicit UpdateGate(std::chrono::milliseconds limit = std::chrono::seconds(60)) : limit_(limit) {}

  // On the updater's thread: may the application shut down for the installer? Sends
  // notification 1 through ask (when the gate was idle) and waits up to the limit for
  // the UI's answer. An empty ask refuses at once. Blocks.
  bool awaitPreparation(const std::function<void()>& ask);

  // From the UI (any thread); each changes the state only while it waits.
  void recordUiPrepared(bool prepared);
  void recordLogFlushed(bool flushed);
  // Back to idle for the next question.
  void recover();
  // Final: wakes and refuses any wait, now and later.
  void cancel();

  // Waiting for the UI and not cancelled.
  bool pending() const;
  State state() const;

 private:
  const std::chrono::milliseconds limit_;
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  State state_ = State::Idle;
  bool uiPrepared_ = false;
  bool logFlushed_ = false;
  bool cancelled_ = false;
};

}  // namespace lumaro::remote
