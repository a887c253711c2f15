#pragma once

#include <memory>

#include "logging/buffered_logger.h"
#include "usage/host_event.h"
#include "usage/usage_endpoint.h"

namespace lumaro::remote {

// The service's factory: a reporter with the HTTPS sender to endpoint, reached through
// the returned sink and alive as long as any copy of it. With no host configured, or
// with doNotTrack, it logs one info line saying reporting is off and the sink drops
// every event without a word.
HostEventSink makeHostEventSink(std::shared_ptr<BufferedLogger> logger,
                                const UsageEndpoint& endpoint, bool doNotTrack);

}  // namespace lumaro::remote
