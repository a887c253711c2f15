#pragma once

#include <memory>
#include <mutex>
#include <thread>

#include "session/session.h"

namespace lumaro::remote {

// The one owner of a session's thread. It holds a reference to the session for as long as
// the thread may run, so no part of the session (the derived parts run() uses included)
// can go before the thread has ended; its destructor is the one place that joins.
class SessionThread {
 public:
  // Starts the thread, which runs the session's run() with the session's stop token and
  // then marks the session finished; a failure escaping run() becomes the status text.
  explicit SessionThread(std::shared_ptr<Session> session);
  // Requests the session's stop and joins the thread. Not on the session's own thread.
  ~SessionThread();

  SessionThread(const SessionThread&) = delete;
  SessionThread& operator=(const SessionThread&) = delete;

  Session& session() const { return *session_; }
  // Waits for run() to return without requesting the stop. Any thread but the session's
  // own; idempotent.
  void join();

 private:
  const std::shared_ptr<Session> session_;
  std::mutex joinMutex_;
  std::jthread thread_;
};

}  // namespace lumaro::remote
