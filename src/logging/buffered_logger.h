#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "logging/log_types.h"

namespace lumaro::remote {

// The one logger of the core. log() formats on the caller's thread and appends to
// a queue bounded to 64 KiB; one worker hands batches to the sink, so callers never
// touch the disk. Shared by every component through std::shared_ptr.
class BufferedLogger {
 public:
  // Starts the worker. Throws std::invalid_argument("logger sink/interval") for an
  // empty sink or an interval <= 0.
  explicit BufferedLogger(LogSink sink, LogObserver observer = {},
                          std::chrono::milliseconds interval = std::chrono::milliseconds(30000));
  // Stops (drains the queue) and joins the worker.
  ~BufferedLogger();

  BufferedLogger(const BufferedLogger&) = delete;
  BufferedLogger& operator=(const BufferedLogger&) = delete;

  // Any thread. False for an invalid category or level, while stopping, or when the
  // record was dropped because the queue was full; true otherwise (also when filtered).
  bool log(LogCategory category, LogLevel level, std::string message);

  // Any thread. Asks for a write now; the future is true only when that write
  // succeeded and no record was ever dropped and no write ever failed.
  std::future<bool> flush();

  // Writes everything queued, answers every pending flush and joins the worker.
  // Idempotent and safe from several threads; throws std::system_error
  // (resource_deadlock_would_occur) when called from the sink.
  void stop();

  // Throws std::invalid_argument("invalid log flags") and changes nothing when a
  // category mask is >= 2048 or a level mask has a bit above bit 2.
  void setFilters(LogFilter observerFilter, LogFilter fileFilter);

  // Records dropped so far (full queue or failed batch); never reset.
  std::uint64_t droppedRecords() const;

  // The daily-file sink: "LumaroRemoteWin-<day>[-i].log" files in directory, with
  // size caps and retention, refusing symbolic links.
  static LogSink dailyFiles(std::filesystem::path directory);

 private:
  void run(std::stop_token stop);

  LogSink sink_;
  LogObserver observer_;
  std::chrono::milliseconds interval_;

  mutable std::mutex stateMutex_;
  std::condition_variable_any wake_;
  LogFilter observerFilter_;
  LogFilter fileFilter_;
  std::vector<LogRecord> queue_;
  std::vector<std::promise<bool>> pendingFlushes_;
  std::uint64_t pendingBytes_ = 0;
  std::uint64_t droppedRecords_ = 0;
  bool stopping_ = false;
  bool flushRequested_ = false;
  bool writeFailed_ = false;

  std::mutex lifecycleMutex_;
  std::jthread worker_;
};

}  // namespace lumaro::remote
