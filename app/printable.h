#pragma once

#include <string>
#include <string_view>

namespace lumaro::remote::app {

// text made safe to print: names and status texts come from the network and must not
// move the cursor, change the terminal's settings or reorder what is shown around them.
// Each of these becomes one '?': a control character (bytes below 0x20 and 0x7f), a C1
// control (U+0080 to U+009F, which terminals read as escape sequences, for example U+009B
// as CSI), a bidirectional formatting character (U+061C, U+200E, U+200F, U+202A to
// U+202E, U+2066 to U+2069), and every byte that is not part of valid UTF-8 (a lone 0x9B
// is CSI to a terminal that is not in UTF-8 mode). Other UTF-8 text is kept as it is.
std::string printable(std::string_view text);

}  // namespace lumaro::remote::app
