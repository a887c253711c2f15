/*
 * Tests HostEventReporter with fake senders in place of HTTPS. Each test builds a reporter over a
 * LogLineCollector, enqueues events, waits with eventually for the expected log lines, then leaves
 * the block so the destructor's shutdown joins the worker before results are read. eventIdOf pulls
 * the identifier back out of a request body so answers can echo it, and BlockingSend holds the
 * worker inside send to make queue and shutdown timing deterministic.
 */
#include "usage/host_event_reporter.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "testing/eventually.h"
#include "testing/log_line_collector.h"

namespace lumaro::remote {
namespace {

using testing::eventually;
using testing::LogLineCollector;

// The event identifier inside a request body.
std::string eventIdOf(const std::string& body) {
  std::smatch match;
  // Only the exact body eventRequestBody builds matches; any other body gives an empty result,
  // which the tests count as a failure.
  const std::regex form(R"re(^\{"eventId":"([0-9a-f-]{36})"\}$)re");
  return std::regex_match(body, match, form) ? match[1].str() : std::string();
}

// A send that blocks every call until released: the worker is then known to be busy.
class BlockingSend {
 public:
  HostEventHttpResult operator()(HostEvent, const std::string&) {
    std::unique_lock lock(mutex_);
    // Counting and notifying before the wait lets a test see through calls() that the worker is
    // inside send and has already taken the event off the queue.
    ++calls_;
    changed_.notify_all();
    changed_.wait(lock, [this] { return released_; });
    // 204 is not 200, so each released delivery logs the HTTPS failed line with HTTP=204
    // WinHTTP=0.
    return {204, 0, {}};
  }
  int calls() {
    const std::lock_guard lock(mutex_);
    return calls_;
  }
  void release() {
    const std::lock_guard lock(mutex_);
    released_ = true;
    changed_.notify_all();
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  int calls_ = 0;
  bool released_ = false;
};

TEST(HostEventReporter, JudgesEachAcknowledgementOfTheEventItWasSentFor) {
  struct Case {
    const char* name;
    HostEvent event;
    // The answer's body; %ID% stands for the identifier that was sent.
    std::string answer;
    bool acknowledged;
  };
  // Only the first two bodies are acknowledgements; the rest have both or neither of added and
  // duplicate, a boolean added, a foreign eventId, a missing, wrong-kind or negative counter, or
  // no JSON at all.
  const std::vector<Case> cases = {
      {"added", HostEvent::PairingSuccess,
       R"({"eventId":"%ID%","added":1,"duplicate":false,"pairingSuccesses":12})", true},
      {"duplicate", HostEvent::ConnectionSuccess,
       R"({"eventId":"%ID%","added":0,"duplicate":true,"connectionSuccesses":0})", true},
      {"added and duplicate", HostEvent::PairingSuccess,
       R"({"eventId":"%ID%","added":1,"duplicate":true,"pairingSuccesses":12})", false},
      {"neither added nor duplicate", HostEvent::PairingSuccess,
       R"({"eventId":"%ID%","added":0,"duplicate":false,"pairingSuccesses":12})", false},
      {"added as true", HostEvent::PairingSuccess,
       R"({"eventId":"%ID%","added":true,"duplicate":false,"pairingSuccesses":12})", false},
      {"another eventId", HostEvent::PairingSuccess,
       R"({"eventId":"00000000-0000-4000-8000-000000000000","added":1,"duplicate":false,"pairingSuccesses":1})",
       false},
      {"no counter", HostEvent::PairingSuccess, R"({"eventId":"%ID%","added":1,"duplicate":false})",
       false},
      {"the other kind's counter", HostEvent::ConnectionSuccess,
       R"({"eventId":"%ID%","added":1,"duplicate":false,"pairingSuccesses":3})", false},
      {"negative counter", HostEvent::PairingSuccess,
       R"({"eventId":"%ID%","added":1,"duplicate":false,"pairingSuccesses":-1})", false},
      {"not JSON", HostEvent::PairingSuccess, "added", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LogLineCollector log;
    std::vector<std::string> bodies;
    // The sender runs on the worker thread, so bodies is guarded until the reporter's destructor
    // has joined it.
    std::mutex bodiesMutex;
    {
      HostEventReporter reporter(log.logger, [&](HostEvent, const std::string& body) {
        {
          const std::lock_guard lock(bodiesMutex);
          bodies.push_back(body);
        }
        std::string answer = c.answer;
        // The placeholder becomes the identifier actually sent, so the answer matches only by
        // echoing it; the another-eventId case has none and keeps its fixed value.
        if (const auto at = answer.find("%ID%"); at != std::string::npos) {
          answer.replace(at, 4, eventIdOf(body));
        }
        return HostEventHttpResult{200, 0, answer};
      });
      EXPECT_TRUE(reporter.enqueue(c.event));
      // Each delivery ends in exactly one prefixed line, so the first such line means the outcome
      // is known.
      ASSERT_TRUE(eventually([&] { return !log.linesContaining("Host metrics: ").empty(); }));
    }
    const std::string name(hostEventText(c.event));
    ASSERT_EQ(bodies.size(), 1u);
    EXPECT_FALSE(eventIdOf(bodies[0]).empty()) << bodies[0];
    EXPECT_EQ(log.linesContaining("Host metrics: " + name + " HTTPS acknowledged").size(),
              c.acknowledged ? 1u : 0u);
    EXPECT_EQ(log.linesContaining("Host metrics: " + name +
                                  " HTTPS report failed (transport or invalid acknowledgement)")
                  .size(),
              c.acknowledged ? 0u : 1u);
  }
}

TEST(HostEventReporter, DrawsAFreshVersion4IdentifierForEveryEvent) {
  LogLineCollector log;
  std::vector<std::string> ids;
  std::mutex idsMutex;
  {
    HostEventReporter reporter(log.logger, [&](HostEvent, const std::string& body) {
      const std::lock_guard lock(idsMutex);
      ids.push_back(eventIdOf(body));
      return HostEventHttpResult{204, 0, {}};
    });
    reporter.enqueue(HostEvent::PairingSuccess);
    reporter.enqueue(HostEvent::PairingSuccess);
    // Both sends answer 204, so each delivery logs one HTTPS failed line; two of them mean both
    // identifiers were recorded.
    ASSERT_TRUE(eventually([&] { return log.linesContaining("HTTPS failed").size() == 2; }));
  }
  ASSERT_EQ(ids.size(), 2u);
  // Version 4 form: the third group starts with 4 and the fourth with 8, 9, a or b.
  const std::regex version4(
      "^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$");
  EXPECT_TRUE(std::regex_match(ids[0], version4)) << ids[0];
  EXPECT_TRUE(std::regex_match(ids[1], version4)) << ids[1];
  EXPECT_NE(ids[0], ids[1]);
}

TEST(HostEventReporter, LogsAFailedDeliveryWithItsStatusAndClientErrorWithoutCheckingTheBody) {
  struct Case {
    HostEventHttpResult result;
    std::string line;
  };
  // The body is ignored in every case: a 204 with a body, no response with client error 7, and a
  // 200 carrying a client error, which either check alone rejects.
  const std::vector<Case> cases = {
      {{204, 0, "ignored"}, "Host metrics: connection-success HTTPS failed; HTTP=204 WinHTTP=0"},
      {{0, 7, {}}, "Host metrics: connection-success HTTPS failed; HTTP=0 WinHTTP=7"},
      {{200, 28, {}}, "Host metrics: connection-success HTTPS failed; HTTP=200 WinHTTP=28"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    LogLineCollector log;
    {
      HostEventReporter reporter(log.logger,
                                 [&](HostEvent, const std::string&) { return c.result; });
      reporter.enqueue(HostEvent::ConnectionSuccess);
      ASSERT_TRUE(eventually([&] { return !log.linesContaining("Host metrics: ").empty(); }));
    }
    EXPECT_EQ(log.linesContaining(c.line).size(), 1u);
    EXPECT_EQ(log.linesContaining("Host metrics: ").size(), 1u);
  }
}

TEST(HostEventReporter, AnExceptionOfTheSenderIsOneWarningAndTheNextEventStillGoes) {
  LogLineCollector log;
  int calls = 0;
  {
    HostEventReporter reporter(log.logger, [&](HostEvent, const std::string&) {
      // The first call throws a std::exception, the second an int and the third returns, covering
      // both catch clauses and showing the worker survives each.
      if (++calls == 1) throw std::runtime_error("HTTPS response exceeds 2 KiB");
      if (calls == 2) throw 42;
      return HostEventHttpResult{204, 0, {}};
    });
    reporter.enqueue(HostEvent::PairingSuccess);
    reporter.enqueue(HostEvent::PairingSuccess);
    reporter.enqueue(HostEvent::ConnectionSuccess);
    ASSERT_TRUE(eventually([&] { return log.linesContaining("Host metrics: ").size() == 3; }));
  }
  EXPECT_EQ(log.linesContaining("pairing-success HTTPS report failed (transport or invalid "
                                "acknowledgement)")
                .size(),
            1u);
  EXPECT_EQ(log.linesContaining("pairing-success HTTPS report failed (unexpected error)").size(),
            1u);
  EXPECT_EQ(log.linesContaining("connection-success HTTPS failed; HTTP=204 WinHTTP=0").size(), 1u);
}

TEST(HostEventReporter, DropsTheNewEventWhenThirtyTwoAreQueued) {
  LogLineCollector log;
  BlockingSend send;
  // std::ref makes the sender refer to send, since BlockingSend holds a mutex and cannot be copied
  // into the std::function.
  HostEventReporter reporter(log.logger, std::ref(send));
  ASSERT_TRUE(reporter.enqueue(HostEvent::ConnectionSuccess));
  ASSERT_TRUE(eventually([&] { return send.calls() == 1; }));  // taken off the queue
  // With the first event held inside send the queue is empty, so exactly 32 more fit before
  // kQueueLimit is reached.
  for (int i = 0; i < 32; ++i) ASSERT_TRUE(reporter.enqueue(HostEvent::ConnectionSuccess));
  // The 33rd queued event is refused and logged under its own kind, which the checks below tell
  // apart from the 32 accepted connection events.
  EXPECT_FALSE(reporter.enqueue(HostEvent::PairingSuccess));
  EXPECT_EQ(
      log.linesContaining("Host metrics: pairing-success not sent: event queue unavailable/full")
          .size(),
      1u);
  EXPECT_TRUE(log.linesContaining("connection-success not sent").empty());
  // Released before the reporter is destroyed so the destructor's join can finish; shutdown then
  // discards the queued events.
  send.release();
}

TEST(HostEventReporter, ShutdownFinishesTheDeliveryInProgressAndCountsTheDiscardedEvents) {
  LogLineCollector log;
  BlockingSend send;
  HostEventReporter reporter(log.logger, std::ref(send));
  reporter.enqueue(HostEvent::PairingSuccess);
  ASSERT_TRUE(eventually([&] { return send.calls() == 1; }));
  reporter.enqueue(HostEvent::ConnectionSuccess);
  reporter.enqueue(HostEvent::ConnectionSuccess);
  // shutdown runs on its own thread because it blocks in join until the held delivery returns.
  std::jthread closing([&] { reporter.shutdown(); });
  // Once new events are refused the reporter is shutting down; only then may the
  // delivery in progress end, so the two queued events are the ones left.
  ASSERT_TRUE(eventually([&] { return !reporter.acceptsEvents(); }));
  // Once shuttingDown_ is set, enqueue refuses and logs even though the queue has room.
  EXPECT_FALSE(reporter.enqueue(HostEvent::PairingSuccess));
  send.release();
  closing.join();
  EXPECT_EQ(send.calls(), 1);
  EXPECT_EQ(
      log.linesContaining("Host metrics: pairing-success HTTPS failed; HTTP=204 WinHTTP=0").size(),
      1u);
  EXPECT_EQ(log.linesContaining("Host metrics: shutdown discarded 2 unsent events").size(), 1u);
  reporter.shutdown();  // again: nothing more
  EXPECT_EQ(log.linesContaining("shutdown discarded").size(), 1u);
}

}  // namespace
}  // namespace lumaro::remote
