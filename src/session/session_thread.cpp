/*
 * Runs a session's run() on a jthread owned by SessionThread, turns any exception into the status
 * text and then sets finished_. The destructor requests the stop and joins, and joinMutex_ makes
 * concurrent join calls wait so the thread is joined once.
 */
#include "session/session_thread.h"

#include <exception>
#include <utility>

namespace lumaro::remote {

SessionThread::SessionThread(std::shared_ptr<Session> session) : session_(std::move(session)) {
  thread_ = std::jthread([session = session_.get()] {
    try {
      session->run(session->stopToken());
    } catch (const std::exception& error) {
      session->setStatusText(error.what());
    } catch (...) {
      session->setStatusText("Unexpected native failure");
    }
    session->finished_.store(true);
  });
}

SessionThread::~SessionThread() {
  session_->requestStop();
  join();
}

void SessionThread::join() {
  const std::lock_guard lock(joinMutex_);
  if (thread_.joinable()) thread_.join();
}

}  // namespace lumaro::remote
