#pragma once

#include <stdexcept>
#include <string>

namespace lumaro::remote::wire {

// Raised by the wire codecs for a protocol violation in received or outgoing data
// ("Invalid JSON value/schema", "Invalid/oversized protocol frame", the Hello texts).
// The message is the system's fixed text; callers turn it into a session failure.
class WireError : public std::runtime_error {
 public:
  explicit WireError(const std::string& text) : std::runtime_error(text) {}
};

}  // namespace lumaro::remote::wire
