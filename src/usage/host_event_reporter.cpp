/*
 * Runs a single-consumer queue: enqueue appends under mutex_ and signals wake_, and the worker
 * started by the constructor pops one event at a time and delivers it outside the lock. shutdown
 * sets shuttingDown_, stops and joins the worker, then counts and drops whatever is left in the
 * queue. deliver draws a fresh identifier, posts it through send_, checks the acknowledgement and
 * turns every outcome, thrown or not, into one log line.
 */
#include "usage/host_event_reporter.h"

#include <exception>
#include <stdexcept>
#include <string>

#include "usage/event_acknowledgement.h"
#include "usage/event_id.h"

namespace lumaro::remote {

HostEventReporter::HostEventReporter(std::shared_ptr<BufferedLogger> logger, HostEventSend send)
    : logger_(std::move(logger)), send_(std::move(send)) {
  // The worker is started in the body, after logger_ and send_ are initialised, since it may call
  // deliver at once.
  worker_ = std::jthread([this](std::stop_token stop) { work(stop); });
}

HostEventReporter::~HostEventReporter() { shutdown(); }

void HostEventReporter::log(LogLevel level, const std::string& text) const {
  if (logger_) logger_->log(LogCategory::Network, level, "Host metrics: " + text);
}

bool HostEventReporter::enqueue(HostEvent event) {
  {
    const std::lock_guard lock(mutex_);
    if (!shuttingDown_ && queue_.size() < kQueueLimit) {
      queue_.push_back(event);
      wake_.notify_one();
      return true;
    }
  }
  log(LogLevel::Warning,
      std::string(hostEventText(event)) + " not sent: event queue unavailable/full");
  return false;
}

bool HostEventReporter::acceptsEvents() {
  const std::lock_guard lock(mutex_);
  return !shuttingDown_;
}

void HostEventReporter::shutdown() {
  const std::lock_guard serial(shutdownMutex_);
  if (!worker_.joinable()) return;
  {
    const std::lock_guard lock(mutex_);
    shuttingDown_ = true;
  }
  // The stop token wakes the condition_variable_any wait; join then blocks until any delivery in
  // progress returns.
  worker_.request_stop();  // wakes the worker's wait
  worker_.join();
  std::size_t left = 0;
  {
    const std::lock_guard lock(mutex_);
    left = queue_.size();
    queue_.clear();
  }
  if (left > 0) {
    log(LogLevel::Warning, "shutdown discarded " + std::to_string(left) + " unsent events");
  }
}

void HostEventReporter::work(std::stop_token stop) {
  for (;;) {
    HostEvent event{};
    {
      std::unique_lock lock(mutex_);
      wake_.wait(lock, stop, [this] { return !queue_.empty() || shuttingDown_; });
      // A pending shutdown wins over queued events, so anything still queued stays for shutdown to
      // count and discard.
      if (shuttingDown_ || stop.stop_requested()) return;
      event = queue_.front();
      queue_.pop_front();
    }
    deliver(event);
  }
}

void HostEventReporter::deliver(HostEvent event) {
  const std::string name(hostEventText(event));
  try {
    const std::string eventId = newEventId();
    const HostEventHttpResult result = send_(event, eventRequestBody(eventId));
    // A client error or any status but 200 is logged and ends here, before the body is looked at.
    if (result.winHttpError != 0 || result.status != 200) {
      log(LogLevel::Warning, name + " HTTPS failed; HTTP=" + std::to_string(result.status) +
                                 " WinHTTP=" + std::to_string(result.winHttpError));
      return;
    }
    // An invalid acknowledgement is thrown so that it shares the generic failure line below.
    if (!isValidEventAcknowledgement(result.body, event, eventId)) {
      throw std::runtime_error("Invalid event acknowledgement");
    }
    log(LogLevel::Info, name + " HTTPS acknowledged");
  } catch (const std::exception&) {
    log(LogLevel::Warning, name + " HTTPS report failed (transport or invalid acknowledgement)");
  } catch (...) {
    log(LogLevel::Warning, name + " HTTPS report failed (unexpected error)");
  }
}

}  // namespace lumaro::remote
