/*
 * Checks a server's answer to a host event. The answer must be a JSON object whose eventId
 * matches, whose added and duplicate members disagree, and whose counter for the event reads as
 * unsigned. Any WireError while parsing or reading yields false.
 */
#include "usage/event_acknowledgement.h"

#include <cstdint>
#include <limits>

#include "wire/json_reader.h"
#include "wire/wire_error.h"

namespace lumaro::remote {

bool isValidEventAcknowledgement(std::string_view body, HostEvent event, std::string_view eventId) {
  try {
    const wire::JsonValue answer = wire::parseJson(body);
    if (answer.kind != wire::JsonValue::Kind::Object) return false;
    if (answer.member("eventId").asString(36) != eventId) return false;
    const std::uint64_t added = answer.member("added").asUnsigned(1);
    const bool duplicate = answer.member("duplicate").asBool();
    // Accepted pairs: added 1 with duplicate false, or added 0 with duplicate true; added 1 with
    // duplicate true fails.
    if ((added == 1) == duplicate) return false;
    // The value is discarded; the call matters only if it throws.
    answer.member(hostEventCounter(event)).asUnsigned(std::numeric_limits<std::uint64_t>::max());
    return true;
  } catch (const wire::WireError&) {
    return false;
  }
}

}  // namespace lumaro::remote
