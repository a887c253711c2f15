#pragma once

#include <string>
#include <string_view>

namespace lumaro::remote::app {

// A JSON document laid out one value per line, nested values indented by `indent`
// spaces, members in their original order and every scalar's text untouched;
// whitespace outside strings is dropped. Read with the strict JSON reader, so a
// document it refuses raises its WireError.
std::string indentJson(std::string_view document, int indent = 2);

}  // namespace lumaro::remote::app
