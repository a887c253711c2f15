#pragma once

#include <string_view>

namespace lumaro::remote::base {

// Strict UTF-8: no overlong forms, no surrogates (U+D800..U+DFFF), nothing above
// U+10FFFF, no sequence cut short by the end of the text. The empty text is valid.
// Pure; any thread.
bool isValidUtf8(std::string_view text) noexcept;

}  // namespace lumaro::remote::base
