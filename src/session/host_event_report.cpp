/*
 * Forwards a Host usage event to the configured sink, catching every exception it throws so none
 * leaves this noexcept function.
 */
#include "session/host_event_report.h"

namespace lumaro::remote {

void reportHostEvent(const ServiceConfig& config, HostEvent event) noexcept {
  if (!config.hostEventSink) return;
  try {
    config.hostEventSink(event);
  } catch (...) {
    // Without a logger, a failing sink leaves no trace at all.
    if (config.logger) {
      config.logger->log(LogCategory::Network, LogLevel::Warning,
                         "Host metrics: could not queue HTTPS event");
    }
  }
}

}  // namespace lumaro::remote
