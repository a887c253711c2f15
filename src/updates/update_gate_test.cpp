/*
 * Exercises UpdateGate with a UI thread started from inside ask, so the answers come from another
 * thread while the updater's thread waits. The tests cover each answer the UI can give, the
 * persistence of Prepared and Refused until recover(), and refusal for an empty ask or for a wait
 * that runs out of time.
 */
#include "updates/update_gate.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace lumaro::remote {
namespace {

using namespace std::chrono_literals;

TEST(UpdateGate, AnswersWhatTheUiRecordsWhileItWaits) {
  struct Case {
    const char* name;
    std::function<void(UpdateGate&)> answer;
    bool allowed;
  };
  const std::vector<Case> cases = {
      {"prepared and flushed",
       [](UpdateGate& g) {
         g.recordUiPrepared(true);
         g.recordLogFlushed(true);
       },
       true},
      {"prepared but the flush failed",
       [](UpdateGate& g) {
         g.recordUiPrepared(true);
         g.recordLogFlushed(false);
       },
       false},
      {"declined", [](UpdateGate& g) { g.recordUiPrepared(false); }, false},
      {"cancelled", [](UpdateGate& g) { g.cancel(); }, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    UpdateGate gate(1h);  // the answer, never the limit, ends each wait
    // Declared after gate so it is destroyed first: the jthread's destructor joins the answering
    // thread before the gate it uses goes away.
    std::jthread ui;
    const bool allowed = gate.awaitPreparation([&] {
      // The state is already Waiting and the lock released while ask runs, so pending() sees the
      // wait.
      EXPECT_TRUE(gate.pending());
      ui = std::jthread([&] { c.answer(gate); });
    });
    EXPECT_EQ(allowed, c.allowed);
    EXPECT_FALSE(gate.pending());
  }
}

TEST(UpdateGate, ARefusalStaysUntilRecoverAndAPreparationIsKept) {
  UpdateGate gate(1h);
  std::jthread ui;
  EXPECT_FALSE(
      gate.awaitPreparation([&] { ui = std::jthread([&] { gate.recordUiPrepared(false); }); }));
  ui.join();
  int asked = 0;
  // Refused persists, so ask is never called and asked stays 0.
  EXPECT_FALSE(gate.awaitPreparation([&] { ++asked; }));  // refused at once, nobody asked
  EXPECT_EQ(asked, 0);
  gate.recover();
  EXPECT_TRUE(gate.awaitPreparation([&] {
    ui = std::jthread([&] {
      // Log first, then UI, the reverse of the table's first case: either order reaches Prepared.
      gate.recordLogFlushed(true);
      gate.recordUiPrepared(true);
    });
  }));
  ui.join();
  EXPECT_TRUE(gate.awaitPreparation([&] { ++asked; }));  // still prepared
  EXPECT_EQ(asked, 0);
}

TEST(UpdateGate, NoNotifierOrNoAnswerWithinTheLimitRefuses) {
  UpdateGate gate(10ms);
  EXPECT_FALSE(gate.awaitPreparation({}));
  EXPECT_EQ(gate.state(), UpdateGate::State::Refused);
  gate.recover();
  EXPECT_FALSE(gate.awaitPreparation([] {}));  // nobody answers
  EXPECT_EQ(gate.state(), UpdateGate::State::Refused);
  // The timeout already set Refused, so these calls find the state not Waiting and return without
  // effect.
  gate.recordUiPrepared(true);  // a late answer changes nothing
  gate.recordLogFlushed(true);
  EXPECT_EQ(gate.state(), UpdateGate::State::Refused);
  EXPECT_FALSE(gate.awaitPreparation([] { FAIL() << "asked again before recover"; }));
}

}  // namespace
}  // namespace lumaro::remote
