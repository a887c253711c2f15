#pragma once

#include <string>
#include <string_view>

namespace lumaro::remote::wire {

// The JSON string writer for every outgoing document (control messages, the status
// snapshot): a double quote, the text with `"` and `\` preceded by a backslash and each
// byte below 0x20 written as \u00 plus two lower-case hex digits (a line feed becomes
// \u000a, not \n), every other byte unchanged, then a closing quote.
// Raises WireError "Invalid JSON value/schema" when `text` is not valid UTF-8.
std::string jsonString(std::string_view text);

// Same as jsonString, appended to `out`; on error `out` is left unchanged.
void appendJsonString(std::string& out, std::string_view text);

}  // namespace lumaro::remote::wire
