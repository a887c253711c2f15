#pragma once

#include <string>
#include <string_view>

namespace lumaro::remote::app {

// text with every control character (bytes below 0x20 and 0x7f) replaced by '?': names
// and status texts come from the network and must not move the cursor or change the
// terminal's settings when printed.
std::string printable(std::string_view text);

}  // namespace lumaro::remote::app
