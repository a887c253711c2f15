#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "usage/host_event.h"

namespace lumaro::remote {

// One delivery's outcome as the reporter judges it.
struct HostEventHttpResult {
  std::int32_t status = 0;         // HTTP status; 0 when no response arrived
  std::uint32_t winHttpError = 0;  // the HTTP client's error code (libcurl's); 0 when none
  std::string body;                // read only for status 200
};

// Posts one event with the given JSON body and answers with the outcome. Raises
// std::runtime_error for a response it refuses to read to the end (too long, too slow).
// Called on the reporter's worker only.
using HostEventSend = std::function<HostEventHttpResult(HostEvent, const std::string& body)>;

}  // namespace lumaro::remote
