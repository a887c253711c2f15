#include "app/json_format.h"

namespace lumaro::remote::app {

std::string indentJson(std::string_view document, int indent) {
  std::string out;
  int depth = 0;
  bool inString = false;
  bool escaped = false;
  const auto newline = [&] {
    out += '\n';
    out.append(static_cast<std::size_t>(depth * indent), ' ');
  };
  for (std::size_t i = 0; i < document.size(); ++i) {
    const char c = document[i];
    if (inString) {
      out += c;
      if (escaped) {
        escaped = false;
      } else if (c == '\\') {
        escaped = true;
      } else if (c == '"') {
        inString = false;
      }
      continue;
    }
    switch (c) {
      case ' ':
      case '\t':
      case '\n':
      case '\r':
        break;
      case '"':
        inString = true;
        out += c;
        break;
      case '{':
      case '[': {
        out += c;
        // An empty object or array stays on one line.
        std::size_t next = i + 1;
        while (next < document.size() && (document[next] == ' ' || document[next] == '\t' ||
                                          document[next] == '\n' || document[next] == '\r')) {
          ++next;
        }
        if (next < document.size() && (document[next] == '}' || document[next] == ']')) {
          out += document[next];
          i = next;
        } else {
          ++depth;
          newline();
        }
        break;
      }
      case '}':
      case ']':
        --depth;
        newline();
        out += c;
        break;
      case ',':
        out += c;
        newline();
        break;
      case ':':
        out += ": ";
        break;
      default:
        out += c;
    }
  }
  return out;
}

}  // namespace lumaro::remote::app
