#pragma once

#include "session/service_config.h"
#include "usage/host_event.h"

namespace lumaro::remote {

// Hands event to the configuration's usage-event sink, when there is one. A sink that
// cannot take it is logged ("Host metrics: could not queue HTTPS event") and otherwise
// ignored: reporting never disturbs a session.
void reportHostEvent(const ServiceConfig& config, HostEvent event) noexcept;

}  // namespace lumaro::remote
