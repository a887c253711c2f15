/*
 * Drives SessionThread with ScriptedSession, whose run() executes a body the test supplies. It
 * checks how a body that returns or throws sets the status and the finished flag, that destroying
 * the thread stops the session and releases its last owner, and that a stop requested before the
 * thread starts reaches run().
 */
#include "session/session_thread.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <stop_token>
#include <string>
#include <utility>

namespace lumaro::remote {
namespace {

// A session whose body is the test's.
class ScriptedSession final : public Session {
 public:
  explicit ScriptedSession(std::function<void(Session&, std::stop_token)> body)
      : Session(SessionRole::Viewer, 1), body_(std::move(body)) {}

 private:
  void run(std::stop_token stop) override { body_(*this, stop); }

  std::function<void(Session&, std::stop_token)> body_;
};

TEST(SessionThreadTest, RunsTheSessionToItsEndAndMarksItFinished) {
  struct Case {
    const char* name;
    std::function<void(Session&, std::stop_token)> body;
    std::string status;
  };
  // The third body throws an int rather than a std::exception, so it reaches the catch-all and
  // gets the fixed text.
  const Case cases[] = {
      {"a body that returns", [](Session& s, std::stop_token) { s.setStatusText("Done"); }, "Done"},
      {"a body that raises", [](Session&, std::stop_token) { throw std::runtime_error("Broke"); },
       "Broke"},
      {"a body that raises something else", [](Session&, std::stop_token) { throw 7; },
       "Unexpected native failure"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto session = std::make_shared<ScriptedSession>(c.body);
    SessionThread thread(session);
    thread.join();
    EXPECT_TRUE(session->finished());
    // join() waits without requesting the stop, so stopRequested stays false in every case.
    EXPECT_FALSE(session->stopRequested());
    EXPECT_EQ(session->statusCopy().status, c.status);
  }
}

TEST(SessionThreadTest, ItsEndStopsTheSessionAndWaitsForItWhileHoldingIt) {
  bool sawStop = false;
  std::weak_ptr<Session> watched;
  {
    auto session = std::make_shared<ScriptedSession>([&](Session&, std::stop_token stop) {
      std::mutex mutex;
      std::condition_variable_any wake;
      std::unique_lock lock(mutex);
      // The predicate never becomes true, so the wait returns only when the token is stopped,
      // which the SessionThread destructor does at the closing brace.
      wake.wait(lock, stop, [] { return false; });
      sawStop = stop.stop_requested();
    });
    watched = session;
    SessionThread thread(std::move(session));
    // The thread's reference keeps the session alive with no other owner.
    EXPECT_FALSE(watched.expired());
  }
  EXPECT_TRUE(sawStop);
  // Destroying the SessionThread released session_, the only remaining owner, so the weak pointer
  // has expired.
  EXPECT_TRUE(watched.expired());
}

TEST(SessionThreadTest, ASessionStoppedBeforeItsThreadRunsWithAStoppedToken) {
  auto session = std::make_shared<ScriptedSession>([](Session& s, std::stop_token stop) {
    s.setStatusText(stop.stop_requested() ? "stopped" : "running");
  });
  // The stop comes before the thread exists, so the token that run() receives is already stopped.
  session->requestStop();
  SessionThread thread(session);
  thread.join();
  EXPECT_EQ(session->statusCopy().status, "stopped");
}

}  // namespace
}  // namespace lumaro::remote
