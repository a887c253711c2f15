#pragma once

#include <string>
#include <string_view>

namespace lumaro::remote {

// `text` with every ill-formed part replaced by U+FFFD, the way a UTF-16 to UTF-8
// conversion shows what it cannot represent. For texts the system only shows, such as a
// folder path (Linux paths are bytes, not text), so that one odd byte does not fail the
// whole status document. Each maximal ill-formed subpart becomes one replacement
// character; valid text comes back unchanged. Pure; any thread.
std::string replaceInvalidUtf8(std::string_view text);

}  // namespace lumaro::remote
