#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace lumaro::remote {

// The name this device shows in its status document and, as a Host or Viewer, in its
// Hello: the system's host name when it is non-empty valid UTF-8, otherwise "Linux PC".
// Linux accepts any bytes in a host name, and a name that is not UTF-8 would make every
// document and message that carries it fail. Pure; any thread.
std::string computerNameFrom(std::optional<std::string_view> hostName);

}  // namespace lumaro::remote
