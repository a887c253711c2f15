#pragma once

#include <string_view>

#include "usage/host_event.h"

namespace lumaro::remote {

// True when body is the server's acknowledgement of eventId for event: an object whose
// "eventId" (at most 36 bytes) is eventId, with "added" 1 and "duplicate" false or "added"
// 0 and "duplicate" true, and an unsigned integer counter named after the event kind.
bool isValidEventAcknowledgement(std::string_view body, HostEvent event, std::string_view eventId);

}  // namespace lumaro::remote
