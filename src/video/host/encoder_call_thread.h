#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <stop_token>
#include <thread>

namespace lumaro::remote {

// Runs the calls into a platform encoder on a thread of its own, so that the streaming
// thread can bound each one: a codec that hangs (a stuck driver, a wedged GPU) ends the
// stream with a text once the limit has passed, and a stop ends the wait at once, instead
// of holding the streaming thread, and with it the session's end, for as long as the codec
// hangs.
//
// Owned and called by one thread (the streaming thread). A codec call cannot be
// interrupted, only left behind: a call that outlived its wait is abandoned, keeps what it
// captured until it returns, and then its thread ends by itself; nobody waits for it.
class EncoderCallThread {
 public:
  static constexpr std::chrono::milliseconds kLimit{1000};
  static constexpr const char* kExceededText = "H264 MFT exceeded 1 second";
  static constexpr const char* kCancelledText = "H264 cancelled";

  EncoderCallThread();
  // Joins the thread when no call was abandoned; otherwise leaves it to end after the call.
  ~EncoderCallThread();
  EncoderCallThread(const EncoderCallThread&) = delete;
  EncoderCallThread& operator=(const EncoderCallThread&) = delete;

  // Runs call on the thread and waits until it returns, limit has passed or stop is
  // requested. Rethrows what call raised; raises kCancelledText on a stop and
  // kExceededText after the limit, and then kExceededText at once on every later run.
  // call must own (capture by value) everything it touches: an abandoned call outlives
  // this run and may outlive this object.
  void run(std::function<void()> call, std::stop_token stop,
           std::chrono::milliseconds limit = kLimit);

  // A call was left behind; what it works on must not be touched any more.
  bool abandoned() const { return abandoned_; }

 private:
  struct State;
  std::shared_ptr<State> state_;
  std::thread thread_;
  bool abandoned_ = false;
};

}  // namespace lumaro::remote
