/*
 * Chooses between a sink that drops events, after one info line saying why reporting is off, and
 * one that enqueues into a shared HostEventReporter, destroyed with its worker joined when the
 * last copy of the sink goes.
 */
#include "usage/host_event_sink.h"

#include "usage/host_event_reporter.h"
#include "usage/https_event_sender.h"

namespace lumaro::remote {

HostEventSink makeHostEventSink(std::shared_ptr<BufferedLogger> logger,
                                const UsageEndpoint& endpoint, bool doNotTrack) {
  const char* off = nullptr;
  if (doNotTrack) {
    off = "Host metrics: DO_NOT_TRACK=1; usage events are off";
  } else if (endpoint.host.empty()) {
    off = "Host metrics: no reporting host is configured; usage events are off";
  }
  if (off != nullptr) {
    if (logger) logger->log(LogCategory::Network, LogLevel::Info, off);
    return [](HostEvent) {};
  }
  auto reporter = std::make_shared<HostEventReporter>(logger, makeHttpsEventSender(endpoint));
  return [reporter](HostEvent event) { reporter->enqueue(event); };
}

}  // namespace lumaro::remote
