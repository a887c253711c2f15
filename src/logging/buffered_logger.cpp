/*
 * Filters each record by category and level, passes its formatted line at once to the optional
 * observer on the caller's thread, and queues the lines meant for the file for one worker thread
 * that hands them to the sink in batches. The worker writes when the interval runs out, when a
 * flush, an Error record, a full queue or a new day asks for it, and when stopping. The queue, its
 * byte count, the flush promises and the flags are shared under stateMutex_. Once a write has
 * failed or a record has been dropped, every later flush answers false. stop() must not be called
 * from inside the sink.
 */
#include "logging/buffered_logger.h"

#include <chrono>
#include <ctime>
#include <stdexcept>
#include <system_error>
#include <utility>

#include "logging/daily_file_sink.h"
#include "logging/local_time.h"
#include "logging/log_format.h"

namespace lumaro::remote {

namespace {

// Limit on the bytes of queued lines: with 65000 bytes pending, a 600-byte line is dropped and
// counted, and a flush is requested so the queue drains.
constexpr std::uint64_t maxQueuedBytes = 65536;
// Beyond 64 unanswered flushes, flush() answers false at once rather than growing the list.
constexpr std::size_t maxPendingFlushes = 64;
constexpr std::uint64_t validCategoryBits = 0x7FF;
constexpr std::uint8_t validLevelBits = 0x07;

// Set on the worker thread to the logger it serves, so stop() can tell a call
// from inside the sink (which would join itself) from any other thread.
thread_local const BufferedLogger* workerOf = nullptr;

// A record passes when its category bit is in categoryMask and its level bit is in levelMask.
bool passes(const LogFilter& filter, LogCategory category, std::uint32_t levelBit) {
  return (filter.categoryMask & static_cast<std::uint32_t>(category)) != 0 &&
         (filter.levelMask & levelBit) != 0;
}

bool validFilter(const LogFilter& filter) {
  return (filter.categoryMask & ~validCategoryBits) == 0 &&
         (filter.levelMask & ~validLevelBits) == 0;
}

// now + interval without overflowing the clock for absurdly long intervals.
std::chrono::steady_clock::time_point deadlineAfter(std::chrono::steady_clock::time_point now,
                                                    std::chrono::milliseconds interval) {
  using Clock = std::chrono::steady_clock;
  const auto room =
      std::chrono::duration_cast<std::chrono::milliseconds>(Clock::time_point::max() - now);
  // Clamps to the clock's maximum instead of overflowing; run() then waits in steps of at most a
  // day.
  if (interval >= room) {
    return Clock::time_point::max();
  }
  return now + interval;
}

}  // namespace

BufferedLogger::BufferedLogger(LogSink sink, LogObserver observer,
                               std::chrono::milliseconds interval)
    : sink_(std::move(sink)), observer_(std::move(observer)), interval_(interval) {
  // The worker needs a callable sink, and a zero or negative interval would make it spin.
  if (!sink_ || interval_.count() <= 0) {
    throw std::invalid_argument("logger sink/interval");
  }
  // Started last, so every member the worker reads is already set.
  worker_ = std::jthread([this](std::stop_token stop) { run(std::move(stop)); });
}

BufferedLogger::~BufferedLogger() {
  try {
    stop();
  } catch (...) {
    // Only reachable when the last owner lets go inside the sink; the jthread
    // member then reports the self-join itself.
  }
}

bool BufferedLogger::log(LogCategory category, LogLevel level, std::string message) {
  const auto categoryText = LogFormat::categoryText(category);
  const auto levelText = LogFormat::levelText(level);
  if (!categoryText || !levelText) {
    return false;
  }
  const std::uint32_t levelBit = static_cast<std::uint32_t>(level) & 0xFF;

  LogFilter observerFilter;
  LogFilter fileFilter;
  {
    std::lock_guard lock(stateMutex_);
    if (stopping_) {
      return false;
    }
    observerFilter = observerFilter_;
    fileFilter = fileFilter_;
  }
  const bool toObserver = passes(observerFilter, category, levelBit);
  const bool toFile = passes(fileFilter, category, levelBit);
  // A record that both filters reject is not an error, so the call still reports success.
  if (!toObserver && !toFile) {
    return true;
  }

  LogFormat::sanitize(message);
  const std::tm localTime = platform::localCalendarTime(
      std::chrono::system_clock::to_time_t(std::chrono::system_clock::now()));
  LogRecord record = LogFormat::makeRecord(localTime, *categoryText, *levelText, message);

  // The observer sees the line even when the file queue later refuses it, and its exceptions are
  // swallowed.
  if (toObserver && observer_) {
    try {
      observer_(record.line);
    } catch (...) {
      // An observer must never cost the caller its record.
    }
  }
  if (!toFile) {
    return true;
  }

  {
    std::lock_guard lock(stateMutex_);
    // Checked again because stop() may have begun while the record was being formatted.
    if (stopping_) {
      return false;
    }
    const std::uint64_t length = record.line.size();
    if (pendingBytes_ + length > maxQueuedBytes) {
      ++droppedRecords_;
      flushRequested_ = true;
      wake_.notify_all();
      return false;
    }
    // A record from a new day requests an immediate write instead of waiting for the interval.
    if (!queue_.empty() && queue_.back().day != record.day) {
      flushRequested_ = true;
    }
    pendingBytes_ += length;
    queue_.push_back(std::move(record));
    // An exactly full queue or an Error record is written without waiting for the interval.
    if (pendingBytes_ == maxQueuedBytes ||
        levelBit == static_cast<std::uint32_t>(LogLevel::Error)) {
      flushRequested_ = true;
    }
  }
  wake_.notify_all();
  return true;
}

std::future<bool> BufferedLogger::flush() {
  std::promise<bool> request;
  std::future<bool> answer = request.get_future();
  {
    std::lock_guard lock(stateMutex_);
    if (stopping_ || pendingFlushes_.size() >= maxPendingFlushes) {
      request.set_value(false);
      return answer;
    }
    pendingFlushes_.push_back(std::move(request));
    flushRequested_ = true;
  }
  wake_.notify_all();
  return answer;
}

void BufferedLogger::stop() {
  // The worker thread joining itself would deadlock; workerOf identifies that thread.
  if (workerOf == this) {
    throw std::system_error(std::make_error_code(std::errc::resource_deadlock_would_occur),
                            "BufferedLogger::stop called from its sink");
  }
  // Serializes concurrent stop() calls so only one joins the worker.
  std::lock_guard lifecycle(lifecycleMutex_);
  {
    std::lock_guard lock(stateMutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  if (worker_.joinable()) {
    worker_.join();
  }
}

void BufferedLogger::setFilters(LogFilter observerFilter, LogFilter fileFilter) {
  if (!validFilter(observerFilter) || !validFilter(fileFilter)) {
    throw std::invalid_argument("invalid log flags");
  }
  std::lock_guard lock(stateMutex_);
  observerFilter_ = observerFilter;
  fileFilter_ = fileFilter;
}

std::uint64_t BufferedLogger::droppedRecords() const {
  std::lock_guard lock(stateMutex_);
  return droppedRecords_;
}

LogSink BufferedLogger::dailyFiles(std::filesystem::path directory) {
  return [sink = DailyFileSink(std::move(directory))](std::span<const LogRecord> batch) {
    return sink.write(batch);
  };
}

void BufferedLogger::run(std::stop_token stop) {
  using Clock = std::chrono::steady_clock;
  workerOf = this;
  std::unique_lock lock(stateMutex_);
  auto deadline = deadlineAfter(Clock::now(), interval_);
  for (;;) {
    // One wait is capped at a day so a huge interval never overflows the wait.
    while (!stopping_ && !flushRequested_ && !stop.stop_requested()) {
      const auto now = Clock::now();
      if (now >= deadline) {
        break;
      }
      const auto until =
          (deadline - now > std::chrono::hours(24)) ? now + std::chrono::hours(24) : deadline;
      wake_.wait_until(lock, stop, until, [this] { return stopping_ || flushRequested_; });
    }

    // The queue and the promises are taken under the lock, and the sink runs without it, so log()
    // callers never wait on file I/O.
    std::vector<LogRecord> batch = std::move(queue_);
    queue_.clear();
    std::vector<std::promise<bool>> requests = std::move(pendingFlushes_);
    pendingFlushes_.clear();
    flushRequested_ = false;
    // Only this batch's bytes are subtracted later; lines queued during the write stay counted.
    const std::uint64_t batchBytes = pendingBytes_;
    const std::uint64_t droppedBefore = droppedRecords_;
    lock.unlock();

    bool written = true;
    if (!batch.empty()) {
      try {
        written = sink_ && sink_(std::span<const LogRecord>(batch));
      } catch (...) {
        written = false;
      }
    }
    const std::uint64_t batchRecords = batch.size();
    batch = {};  // free the lines before taking the lock again

    lock.lock();
    pendingBytes_ -= batchBytes;
    if (!written) {
      writeFailed_ = true;
      droppedRecords_ += batchRecords;
    }
    // False if this write failed, if any earlier write failed, or if any record was ever dropped.
    const bool result = written && !writeFailed_ && droppedBefore == 0 && droppedRecords_ == 0;
    for (auto& request : requests) {
      request.set_value(result);
    }
    // While stopping, the loop goes around again until records and flushes that arrived during the
    // write are drained too.
    if ((stopping_ || stop.stop_requested()) && queue_.empty() && pendingFlushes_.empty()) {
      return;
    }
    deadline = deadlineAfter(Clock::now(), interval_);
  }
}

}  // namespace lumaro::remote
