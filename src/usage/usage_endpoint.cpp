/*
 * Builds the build-time endpoint, whose host is empty unless LUMARO_USAGE_HOST is defined, and
 * reads DO_NOT_TRACK, where only the exact value 1 counts.
 */
#include "usage/usage_endpoint.h"

#include <cstdlib>
#include <string_view>

#ifndef LUMARO_USAGE_HOST
#define LUMARO_USAGE_HOST ""
#endif

namespace lumaro::remote {

UsageEndpoint builtInUsageEndpoint() {
  UsageEndpoint endpoint;
  endpoint.host = LUMARO_USAGE_HOST;
  return endpoint;
}

bool doNotTrackRequested() {
  const char* value = std::getenv("DO_NOT_TRACK");
  return value != nullptr && std::string_view(value) == "1";
}

}  // namespace lumaro::remote
