#include "video/host/encoder_call_thread.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <stop_token>
#include <string>

#include "testing/error_of.h"

namespace lumaro::remote {
namespace {

using namespace std::chrono_literals;
using testing::errorOf;

// A call that does not return until the test lets it.
struct Hold {
  std::mutex mutex;
  std::condition_variable changed;
  bool entered = false;
  bool released = false;
  bool finished = false;

  void operator()() {
    std::unique_lock lock(mutex);
    entered = true;
    changed.notify_all();
    changed.wait(lock, [&] { return released; });
    finished = true;
    changed.notify_all();
  }
  void waitEntered() {
    std::unique_lock lock(mutex);
    changed.wait(lock, [&] { return entered; });
  }
  void release() {
    const std::lock_guard lock(mutex);
    released = true;
    changed.notify_all();
  }
  bool waitFinished() {
    std::unique_lock lock(mutex);
    return changed.wait_for(lock, 20s, [&] { return finished; });
  }
};

TEST(EncoderCallThreadTest, CallsReturnTheirResultOrTheirError) {
  EncoderCallThread calls;
  int result = 0;
  calls.run([&] { result = 7; }, {});
  EXPECT_EQ(result, 7);
  EXPECT_EQ(errorOf([&] { calls.run([] { throw std::runtime_error("Encode H264 input"); }, {}); }),
            "Encode H264 input");
  calls.run([&] { result = 8; }, {});
  EXPECT_EQ(result, 8);
  EXPECT_FALSE(calls.abandoned());
}

// A call that hangs is left behind when its limit passes or the stop comes, whichever is
// first; the calls after it fail at once, and the owner goes without waiting for it.
TEST(EncoderCallThreadTest, AHangingCallIsLeftBehind) {
  struct Case {
    const char* name;
    std::chrono::milliseconds limit;
    bool stop;
    const char* error;
  };
  const Case cases[] = {
      {"the limit passes", 1ms, false, "H264 MFT exceeded 1 second"},
      {"a stop comes first", std::chrono::milliseconds(24h), true, "H264 cancelled"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto hold = std::make_shared<Hold>();
    std::stop_source stop;
    {
      EncoderCallThread calls;
      std::jthread stopper;
      if (c.stop) {
        stopper = std::jthread([&] {
          hold->waitEntered();
          stop.request_stop();
        });
      }
      EXPECT_EQ(errorOf([&] { calls.run([hold] { (*hold)(); }, stop.get_token(), c.limit); }),
                c.error);
      EXPECT_TRUE(calls.abandoned());
      bool ran = false;
      EXPECT_EQ(errorOf([&] { calls.run([&] { ran = true; }, {}); }), "H264 MFT exceeded 1 second");
      EXPECT_FALSE(ran);
    }
    // Gone while the call still hangs; the call ends once it returns.
    hold->release();
    EXPECT_TRUE(hold->waitFinished());
  }
}

}  // namespace
}  // namespace lumaro::remote
