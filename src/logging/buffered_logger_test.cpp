/*
 * Exercises BufferedLogger through a Collector whose sink keeps every batch it is handed and can
 * fail or hold batches on request. Most tests use an hour-long interval, so writes happen only
 * when the test triggers them: flush, an error record, a full queue, stop or destruction. Bounded
 * waits turn a lost wake-up into a failure instead of a hang. Each Collector is declared before
 * its logger, so the this captured by the sink outlives the worker that calls it. Byte-bound tests
 * derive message lengths from networkInfoLine so queue totals come out exact.
 */
#include "logging/buffered_logger.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <regex>
#include <stdexcept>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

namespace lumaro::remote {
namespace {

using namespace std::chrono_literals;

// An hour never passes during a test, so the timer cannot write and each batch comes from an
// explicit trigger.
constexpr auto kLongInterval = std::chrono::hours(1);
// Upper bound for every wait below, so a wake-up that never comes fails the test instead of
// blocking it.
constexpr auto kPatience = 20s;

// Collects what the logger hands to its sink; can fail or hold up batches on demand.
class Collector {
 public:
  // The returned callable captures this, so the Collector must outlive every logger using the
  // sink.
  LogSink sink() {
    return [this](std::span<const LogRecord> batch) {
      std::unique_lock lock(mutex_);
      // The call is counted and announced before the hold wait, so waitUntilInside sees the worker
      // as soon as it enters, even while the batch is held.
      ++calls_;
      changed_.notify_all();
      released_.wait(lock, [this] { return !holding_; });
      // Failures are used up only after release; a failed batch adds nothing to records_ and
      // reports false to the logger.
      if (failuresLeft_ > 0) {
        --failuresLeft_;
        return false;
      }
      records_.insert(records_.end(), batch.begin(), batch.end());
      changed_.notify_all();
      return true;
    };
  }

  // Waits (bounded) until at least `count` records arrived.
  bool waitForRecords(std::size_t count) {
    std::unique_lock lock(mutex_);
    // The predicate form rechecks after spurious wake-ups; the result is false when kPatience runs
    // out first.
    return changed_.wait_for(lock, kPatience, [&] { return records_.size() >= count; });
  }
  std::vector<LogRecord> records() {
    std::lock_guard lock(mutex_);
    return records_;
  }
  int calls() {
    std::lock_guard lock(mutex_);
    return calls_;
  }
  void failNext(int batches) {
    std::lock_guard lock(mutex_);
    failuresLeft_ = batches;
  }
  void hold() {
    std::lock_guard lock(mutex_);
    holding_ = true;
  }
  // Waits (bounded) until the worker sits inside the sink.
  bool waitUntilInside(int calls) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, kPatience, [&] { return calls_ >= calls; });
  }
  void release() {
    {
      std::lock_guard lock(mutex_);
      holding_ = false;
    }
    // Notified after the lock is dropped, so the held sink thread can take the mutex as soon as it
    // wakes.
    released_.notify_all();
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::condition_variable released_;
  std::vector<LogRecord> records_;
  int calls_ = 0;
  int failuresLeft_ = 0;
  bool holding_ = false;
};

// Length of the formatted line for a Network/info record with an n-byte message:
// "MM DD HH MM SS" + " [Network] [info] " + message + "\n".
constexpr std::size_t networkInfoLine(std::size_t messageBytes) {
  return 14 + 18 + messageBytes + 1;
}

// A zero wait reports ready or timeout without blocking, showing whether the future was already
// answered.
std::future_status answered(std::future<bool>& future) { return future.wait_for(0s); }

TEST(BufferedLoggerTest, RejectsEmptySinkOrNonPositiveInterval) {
  Collector collector;
  struct Case {
    const char* name;
    bool withSink;
    std::chrono::milliseconds interval;
  };
  const Case cases[] = {
      {"no sink", false, 1000ms}, {"zero interval", true, 0ms}, {"negative", true, -5ms}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    try {
      // The constructor must throw; reaching the next line means the argument was accepted.
      BufferedLogger logger(c.withSink ? collector.sink() : LogSink{}, {}, c.interval);
      FAIL() << "accepted";
    } catch (const std::invalid_argument& error) {
      EXPECT_STREQ(error.what(), "logger sink/interval");
    }
  }
}

TEST(BufferedLoggerTest, InvalidCategoryOrLevelQueuesNothing) {
  Collector collector;
  BufferedLogger logger(collector.sink(), {}, kLongInterval);
  struct Case {
    std::uint32_t category;
    std::uint32_t level;
  };
  // Category values 0, 3 and 2048 and level values 0, 3, 8 and 0x100, each paired with 1 on the
  // other axis; every case must be refused.
  const Case cases[] = {{0, 1}, {3, 1}, {2048, 1}, {1, 0}, {1, 3}, {1, 8}, {1, 0x100}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.category << "/" << c.level);
    EXPECT_FALSE(logger.log(static_cast<LogCategory>(c.category), static_cast<LogLevel>(c.level),
                            "nothing"));
  }
  // Flush with nothing queued still answers true.
  EXPECT_TRUE(logger.flush().get());
  EXPECT_TRUE(collector.records().empty());
  EXPECT_EQ(collector.calls(), 0) << "an empty batch must not reach the sink";
}

TEST(BufferedLoggerTest, FormatsTheLineSeenByObserverAndSink) {
  Collector collector;
  std::vector<std::string> observed;
  BufferedLogger logger(
      collector.sink(), [&](std::string_view line) { observed.emplace_back(line); }, kLongInterval);
  // The CR and the LF each become one space and the tab stays, as the expected shape below shows.
  ASSERT_TRUE(logger.log(LogCategory::Session, LogLevel::Warning, "peer\r\nclosed\there"));
  // Level 0x104 is accepted and written as [error], while 0x100 on its own is refused in the test
  // above.
  ASSERT_TRUE(logger.log(LogCategory::Audio, static_cast<LogLevel>(0x104), "x"));
  ASSERT_TRUE(logger.flush().get());

  const auto records = collector.records();
  ASSERT_EQ(records.size(), 2u);
  ASSERT_EQ(observed.size(), 2u);
  EXPECT_EQ(observed[0], records[0].line);
  // Five two-digit fields, then the tags; the raw string holds a literal tab and ends with the
  // line's newline before $.
  const std::regex shape(R"(^\d\d \d\d \d\d \d\d \d\d \[Session\] \[warning\] peer  closed	here
$)");
  EXPECT_TRUE(std::regex_match(records[0].line, shape)) << records[0].line;
  EXPECT_TRUE(records[1].line.ends_with(" [Audio] [error] x\n")) << records[1].line;
  // The day names the same month and day as the line (unless midnight passed between).
  ASSERT_TRUE(std::regex_match(records[0].day, std::regex(R"(^\d{4}-\d\d-\d\d$)")));
  // The day is YYYY-MM-DD, so characters 5 to 6 and 8 to 9 give "MM DD", the first five characters
  // of the line.
  EXPECT_EQ(records[0].day.substr(5, 2) + " " + records[0].day.substr(8, 2),
            records[0].line.substr(0, 5));
}

TEST(BufferedLoggerTest, FullQueueDropsTheRecordAndFlushSaysSo) {
  Collector collector;
  BufferedLogger logger(collector.sink(), {}, kLongInterval);
  // Ten lines of 6,500 bytes: 65,000 bytes queued, no write requested yet.
  for (int i = 0; i < 10; ++i) {
    // 10 × 6,500 = 65,000 bytes, below the 65,536-byte bound, so every line is accepted and
    // nothing is written yet.
    ASSERT_TRUE(logger.log(LogCategory::Network, LogLevel::Info,
                           std::string(6500 - networkInfoLine(0), 'a')));
  }
  // A 600-byte line would bring the queue to 65,600 > 65,536 bytes, so it is refused and counted.
  EXPECT_FALSE(
      logger.log(LogCategory::Network, LogLevel::Info, std::string(600 - networkInfoLine(0), 'b')));
  EXPECT_EQ(logger.droppedRecords(), 1u);
  // The rejection itself asks for a write.
  ASSERT_TRUE(collector.waitForRecords(10));
  EXPECT_EQ(collector.records().size(), 10u);
  EXPECT_FALSE(logger.flush().get()) << "the write succeeded but a record was lost";
  // "later" is accepted and written, making 11 records, but the drop count stays at 1.
  ASSERT_TRUE(logger.log(LogCategory::Network, LogLevel::Info, "later"));
  EXPECT_FALSE(logger.flush().get()) << "the loss is remembered";
  EXPECT_EQ(collector.records().size(), 11u);
}

TEST(BufferedLoggerTest, QueueFilledToExactlyTheBoundIsAcceptedAndWritten) {
  Collector collector;
  BufferedLogger logger(collector.sink(), {}, kLongInterval);
  for (int i = 0; i < 9; ++i) {
    // 9 × 6,500 = 58,500 bytes; the last line is 65,536 − 58,500 = 7,036 bytes, filling the queue
    // to exactly the bound.
    ASSERT_TRUE(logger.log(LogCategory::Network, LogLevel::Info,
                           std::string(6500 - networkInfoLine(0), 'a')));
  }
  ASSERT_TRUE(logger.log(LogCategory::Network, LogLevel::Info,
                         std::string(65536 - 9 * 6500 - networkInfoLine(0), 'c')));
  ASSERT_TRUE(collector.waitForRecords(10)) << "a full queue must be written without a flush";
  std::size_t bytes = 0;
  for (const auto& record : collector.records()) {
    bytes += record.line.size();
  }
  EXPECT_EQ(bytes, 65536u);
  EXPECT_EQ(logger.droppedRecords(), 0u);
  EXPECT_TRUE(logger.flush().get());
}

TEST(BufferedLoggerTest, ErrorRecordIsWrittenAtOnce) {
  Collector collector;
  BufferedLogger logger(collector.sink(), {}, kLongInterval);
  // Alone, the info record would wait for the hour-long timer; the error record makes the worker
  // write both, in logging order.
  ASSERT_TRUE(logger.log(LogCategory::Hid, LogLevel::Info, "queued"));
  ASSERT_TRUE(logger.log(LogCategory::Hid, LogLevel::Error, "urgent"));
  ASSERT_TRUE(collector.waitForRecords(2));
  EXPECT_TRUE(collector.records()[1].line.ends_with("[Hid] [error] urgent\n"));
}

TEST(BufferedLoggerTest, ShortIntervalWritesWithoutBeingAsked) {
  Collector collector;
  // No flush is requested, so only the 10 ms timer can cause the write.
  BufferedLogger logger(collector.sink(), {}, 10ms);
  ASSERT_TRUE(logger.log(LogCategory::UI, LogLevel::Info, "by the timer"));
  EXPECT_TRUE(collector.waitForRecords(1));
}

TEST(BufferedLoggerTest, FailedBatchIsCountedAndLaterRecordsStillFlow) {
  struct Case {
    const char* name;
    bool throws;
  };
  for (const Case& c : {Case{"sink answers false", false}, Case{"sink throws", true}}) {
    SCOPED_TRACE(c.name);
    Collector collector;
    // Atomic because the worker reads it; exchange makes only the first batch fail.
    std::atomic<bool> failNext = true;
    // The Collector's own sink handles every batch after the first.
    LogSink inner = collector.sink();
    BufferedLogger logger(
        [&](std::span<const LogRecord> batch) {
          if (failNext.exchange(false)) {
            if (c.throws) {
              throw std::runtime_error("disk gone");
            }
            return false;
          }
          return inner(batch);
        },
        {}, kLongInterval);
    ASSERT_TRUE(logger.log(LogCategory::Update, LogLevel::Info, "one"));
    ASSERT_TRUE(logger.log(LogCategory::Update, LogLevel::Info, "two"));
    // Both records were in the failed batch, so both count as dropped.
    EXPECT_FALSE(logger.flush().get());
    EXPECT_EQ(logger.droppedRecords(), 2u);
    ASSERT_TRUE(logger.log(LogCategory::Update, LogLevel::Info, "three"));
    EXPECT_FALSE(logger.flush().get()) << "a failed write is sticky";
    // Only "three" arrives: records of a failed batch are not handed to the sink again.
    ASSERT_EQ(collector.records().size(), 1u);
    EXPECT_TRUE(collector.records()[0].line.ends_with("three\n"));
  }
}

TEST(BufferedLoggerTest, FlushOnAnIdleHealthyLoggerIsTrue) {
  Collector collector;
  BufferedLogger logger(collector.sink(), {}, kLongInterval);
  EXPECT_TRUE(logger.flush().get());
}

TEST(BufferedLoggerTest, AtMost64FlushRequestsWait) {
  Collector collector;
  BufferedLogger logger(collector.sink(), {}, kLongInterval);
  // Held before logging, so the error record's batch blocks the worker inside the sink and no
  // flush can be answered yet.
  collector.hold();
  ASSERT_TRUE(logger.log(LogCategory::Network, LogLevel::Error, "keeps the worker busy"));
  ASSERT_TRUE(collector.waitUntilInside(1));

  std::vector<std::future<bool>> pending;
  // 64 requests fill the waiting list while the worker is held.
  for (int i = 0; i < 64; ++i) {
    pending.push_back(logger.flush());
  }
  // The 65th is not queued: its future is ready at once and false.
  auto refused = logger.flush();
  ASSERT_EQ(answered(refused), std::future_status::ready);
  EXPECT_FALSE(refused.get());
  EXPECT_EQ(answered(pending.front()), std::future_status::timeout);

  collector.release();
  // After release, the next write answers all 64 with true because nothing was dropped and no
  // write failed.
  for (auto& future : pending) {
    EXPECT_TRUE(future.get());
  }
}

TEST(BufferedLoggerTest, FiltersAreValidatedAndApplied) {
  Collector collector;
  std::vector<std::string> observed;
  BufferedLogger logger(
      collector.sink(), [&](std::string_view line) { observed.emplace_back(line); }, kLongInterval);

  const LogFilter good{};
  // Categories 2048 and 0x7FF | 0x1000 reach the >= 2048 rule; levels 8 and 0xFF set bits above
  // bit 2.
  const LogFilter bad[] = {{2048, 7}, {0x7FF | 0x1000, 7}, {0x7FF, 8}, {0x7FF, 0xFF}};
  for (const LogFilter& filter : bad) {
    SCOPED_TRACE(testing::Message() << filter.categoryMask << "/" << int(filter.levelMask));
    // Each bad filter is tried on the observer side and on the file side; both must throw.
    for (const auto& [observer, file] : {std::pair{filter, good}, std::pair{good, filter}}) {
      try {
        logger.setFilters(observer, file);
        ADD_FAILURE() << "accepted";
      } catch (const std::invalid_argument& error) {
        EXPECT_STREQ(error.what(), "invalid log flags");
      }
    }
  }
  // Every setFilters call threw, so the constructor's filters still hold and this record reaches
  // observer and sink.
  ASSERT_TRUE(logger.log(LogCategory::Network, LogLevel::Info, "unfiltered"));

  // Observer: only Session errors; file: everything but Network.
  logger.setFilters({256, 4}, {0x7FF & ~1u, 7});
  // A record filtered out of both outputs still makes log() return true.
  EXPECT_TRUE(logger.log(LogCategory::Network, LogLevel::Error, "filtered out everywhere"));
  EXPECT_TRUE(logger.log(LogCategory::Session, LogLevel::Info, "file only"));
  EXPECT_TRUE(logger.log(LogCategory::Session, LogLevel::Error, "both"));
  // A 0/0 file filter keeps every record from the sink while the observer filter still passes
  // Session errors.
  logger.setFilters({256, 4}, {0, 0});
  EXPECT_TRUE(logger.log(LogCategory::Session, LogLevel::Error, "observer only"));
  ASSERT_TRUE(logger.flush().get());

  std::vector<std::string> written;
  for (const auto& record : collector.records()) {
    // substr(15) drops the 14-character timestamp and the space after it.
    written.push_back(record.line.substr(15));
  }
  EXPECT_EQ(written,
            (std::vector<std::string>{"[Network] [info] unfiltered\n",
                                      "[Session] [info] file only\n", "[Session] [error] both\n"}));
  // The observer saw "unfiltered", "both" and "observer only"; "file only" failed its
  // Session-error filter.
  ASSERT_EQ(observed.size(), 3u);
  EXPECT_TRUE(observed[1].ends_with("both\n"));
  EXPECT_TRUE(observed[2].ends_with("observer only\n"));
}

TEST(BufferedLoggerTest, ThrowingObserverDoesNotLoseTheRecord) {
  Collector collector;
  BufferedLogger logger(
      collector.sink(), [](std::string_view) { throw std::runtime_error("observer broke"); },
      kLongInterval);
  // The observer's exception neither changes log()'s result nor stops the record reaching the
  // sink.
  EXPECT_TRUE(logger.log(LogCategory::Clipboard, LogLevel::Info, "kept"));
  EXPECT_TRUE(logger.flush().get());
  EXPECT_EQ(collector.records().size(), 1u);
}

TEST(BufferedLoggerTest, StopWritesEverythingAndIsIdempotentAcrossThreads) {
  Collector collector;
  BufferedLogger logger(collector.sink(), {}, kLongInterval);
  for (int i = 0; i < 100; ++i) {
    ASSERT_TRUE(logger.log(LogCategory::Session, LogLevel::Info, "record " + std::to_string(i)));
  }
  {
    // Two stops race; both jthreads join at the end of the block, so both calls have returned
    // before the third.
    std::jthread first([&] { logger.stop(); });
    std::jthread second([&] { logger.stop(); });
  }
  // A stop after stop has completed returns without effect.
  logger.stop();
  EXPECT_EQ(collector.records().size(), 100u) << "records logged before stop are written";
  // After stop, log() refuses and flush is answered at once with false.
  EXPECT_FALSE(logger.log(LogCategory::Session, LogLevel::Info, "too late"));
  auto late = logger.flush();
  ASSERT_EQ(answered(late), std::future_status::ready);
  EXPECT_FALSE(late.get());
}

TEST(BufferedLoggerTest, StopFromTheSinkIsADeadlockError) {
  std::error_code seen;
  // Atomic because it is set after construction on this thread and read by the worker inside the
  // sink; the sink runs only after the log and flush below.
  std::atomic<BufferedLogger*> self = nullptr;
  BufferedLogger logger(
      [&](std::span<const LogRecord>) {
        try {
          // stop() from the worker's own thread must throw instead of joining itself.
          self.load()->stop();
        } catch (const std::system_error& error) {
          seen = error.code();
        }
        return true;
      },
      {}, kLongInterval);
  self = &logger;
  ASSERT_TRUE(logger.log(LogCategory::Logging, LogLevel::Info, "x"));
  // The sink returns true after catching, so the batch counts as written and flush answers true.
  EXPECT_TRUE(logger.flush().get());
  EXPECT_EQ(seen, std::errc::resource_deadlock_would_occur);
}

TEST(BufferedLoggerTest, ConcurrentWritersLoseNothingAcceptedAndKeepTheirOrder) {
  Collector collector;
  constexpr int kThreads = 4;
  constexpr int kPerThread = 2000;
  std::atomic<std::uint64_t> refused = 0;
  {
    // The 5 ms timer keeps the worker writing while four threads fill the queue, so refusals may
    // or may not occur.
    BufferedLogger logger(collector.sink(), {}, 5ms);
    std::vector<std::jthread> writers;
    for (int t = 0; t < kThreads; ++t) {
      writers.emplace_back([&, t] {
        for (int i = 0; i < kPerThread; ++i) {
          if (!logger.log(LogCategory::Network, LogLevel::Info,
                          std::to_string(t) + ":" + std::to_string(i))) {
            ++refused;
          }
        }
      });
    }
    // Clearing the vector joins every writer before stop drains what remains.
    writers.clear();
    logger.stop();
    // No batch fails here, so each drop is a refused log() call.
    EXPECT_EQ(logger.droppedRecords(), refused.load());
  }
  const auto records = collector.records();
  // Accepted plus refused must equal 4 × 2,000 = 8,000.
  EXPECT_EQ(records.size() + refused.load(), std::size_t{kThreads} * kPerThread);
  std::vector<int> last(kThreads, -1);
  for (const auto& record : records) {
    // The message sits between the 32-byte prefix and the trailing newline, for example "3:17".
    const std::string message = record.line.substr(32, record.line.size() - 33);
    const auto colon = message.find(':');
    const int thread = std::stoi(message.substr(0, colon));
    const int index = std::stoi(message.substr(colon + 1));
    // Indices from one thread strictly increase: accepted records keep their logging order, with
    // gaps only where log() refused.
    EXPECT_GT(index, last[thread]) << message;
    last[thread] = index;
  }
}

TEST(BufferedLoggerTest, DestructionDrainsTheQueue) {
  Collector collector;
  {
    BufferedLogger logger(collector.sink(), {}, kLongInterval);
    // No flush and no stop: the destructor alone must write this record.
    ASSERT_TRUE(logger.log(LogCategory::FileTransfer, LogLevel::Warning, "last words"));
  }
  ASSERT_EQ(collector.records().size(), 1u);
}

}  // namespace
}  // namespace lumaro::remote
