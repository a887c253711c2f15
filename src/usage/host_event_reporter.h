#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>

#include "logging/buffered_logger.h"
#include "usage/host_event.h"
#include "usage/host_event_http_result.h"

namespace lumaro::remote {

// Delivers Host events, at most once each, on one worker thread in queue order, so
// reporting never delays a session. Every outcome is one log line (category Network,
// prefix "Host metrics: "); no failure leaves the reporter.
class HostEventReporter {
 public:
  static constexpr std::size_t kQueueLimit = 32;

  // send is called on the worker only. logger may be empty (nothing is logged).
  HostEventReporter(std::shared_ptr<BufferedLogger> logger, HostEventSend send);
  // shutdown(): may wait for the delivery in progress.
  ~HostEventReporter();
  HostEventReporter(const HostEventReporter&) = delete;
  HostEventReporter& operator=(const HostEventReporter&) = delete;

  // Queues event unless shutting down or 32 are queued; then logs "<event> not sent: event
  // queue unavailable/full" and answers false. Takes only the lock. Any thread.
  bool enqueue(HostEvent event);

  // False once shutdown has begun. Any thread.
  bool acceptsEvents();

  // Refuses new events, waits for the delivery in progress to end and logs how many
  // queued events were discarded. Idempotent; any thread but the worker.
  void shutdown();

 private:
  void work(std::stop_token stop);
  void deliver(HostEvent event);
  void log(LogLevel level, const std::string& text) const;

  const std::shared_ptr<BufferedLogger> logger_;
  const HostEventSend send_;
  std::mutex mutex_;
  std::condition_variable_any wake_;
  std::deque<HostEvent> queue_;
  bool shuttingDown_ = false;
  std::mutex shutdownMutex_;
  std::jthread worker_;
};

}  // namespace lumaro::remote
