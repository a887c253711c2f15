#pragma once

#include <string>

namespace lumaro::remote {

// A fresh random (version 4) UUID in lower-case 8-4-4-4-12 form, drawn for every event.
// Throws std::runtime_error("Cannot generate event UUID") when the system has no randomness.
std::string newEventId();

// {"eventId":"<id>"}: the whole request body, without white space.
std::string eventRequestBody(const std::string& eventId);

}  // namespace lumaro::remote
