/*
 * Writes a JSON string literal after checking the text is valid UTF-8, copying runs of ordinary
 * bytes in one append and escaping only quotes, backslashes and bytes below 0x20.
 */
#include "wire/json_writer.h"

#include "base/utf8.h"
#include "wire/wire_error.h"

namespace lumaro::remote::wire {

void appendJsonString(std::string& out, std::string_view text) {
  // Validation precedes the first write to out, which keeps out untouched on error.
  if (!base::isValidUtf8(text)) {
    throw WireError("Invalid JSON value/schema");
  }
  static constexpr char kHex[] = "0123456789abcdef";
  out.reserve(out.size() + text.size() + 2);
  out.push_back('"');
  std::size_t runStart = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto byte = static_cast<unsigned char>(text[i]);
    if (byte >= 0x20 && byte != '"' && byte != '\\') {
      continue;
    }
    out.append(text, runStart, i - runStart);
    if (byte < 0x20) {
      out.append("\\u00");
      out.push_back(kHex[byte >> 4]);
      out.push_back(kHex[byte & 0x0F]);
    } else {
      out.push_back('\\');
      out.push_back(static_cast<char>(byte));
    }
    runStart = i + 1;
  }
  out.append(text, runStart, text.size() - runStart);
  out.push_back('"');
}

std::string jsonString(std::string_view text) {
  std::string out;
  appendJsonString(out, text);
  return out;
}

}  // namespace lumaro::remote::wire
