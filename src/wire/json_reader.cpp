/*
 * Parses JSON text into a JsonValue tree, optionally reporting each value to a JsonVisitor as it
 * goes. parseJson and visitJson both reject documents larger than kMaxJsonDocumentBytes or not
 * valid UTF-8, then run one Parser from depth 0. The Parser moves a single cursor pos_ by
 * recursive descent and throws WireError on any syntax fault, duplicate member name, unpaired
 * surrogate, excess depth or excess value count. Visitor events arrive in source order and carry
 * the raw source text of scalars and member names.
 */
#include "wire/json_reader.h"

#include <utility>

#include "base/utf8.h"
#include "wire/wire_error.h"

namespace lumaro::remote::wire {
namespace {

// Every failure, whether syntax or a limit, throws the same WireError text, so callers cannot tell
// causes apart.
[[noreturn]] void invalid() { throw WireError("Invalid JSON value/schema"); }

bool isDigit(char c) { return c >= '0' && c <= '9'; }

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Picks 1 to 4 UTF-8 bytes by range; for example, 0xE9 is below 0x800 and gives 0xC3 0xA9. Inputs
// reach at most 0x10FFFF, the largest result a surrogate pair can produce.
void appendUtf8(std::string& out, std::uint32_t codePoint) {
  if (codePoint < 0x80) {
    out.push_back(static_cast<char>(codePoint));
  } else if (codePoint < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (codePoint >> 6)));
    out.push_back(static_cast<char>(0x80 | (codePoint & 0x3F)));
  } else if (codePoint < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (codePoint >> 12)));
    out.push_back(static_cast<char>(0x80 | ((codePoint >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (codePoint & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (codePoint >> 18)));
    out.push_back(static_cast<char>(0x80 | ((codePoint >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((codePoint >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (codePoint & 0x3F)));
  }
}

// Recursive descent over a document already known to be valid UTF-8 and within the
// size limit. Recursion is bounded by the depth limit.
class Parser {
 public:
  Parser(std::string_view text, JsonVisitor* visitor) : text_(text), visitor_(visitor) {}

  JsonValue parseDocument() {
    JsonValue root = parseValue(0);
    skipWhitespace();
    // Anything other than whitespace after the root value, such as a second value, is rejected.
    if (pos_ != text_.size()) {
      invalid();
    }
    return root;
  }

 private:
  JsonValue parseValue(int depth) {
    // The root is depth 0 and each nesting adds one. values_ counts every value in the document,
    // scalars included, and because of short-circuiting it grows only once the depth test passes.
    if (depth > kMaxJsonDepth || ++values_ > kMaxJsonValues) {
      invalid();
    }
    skipWhitespace();
    if (pos_ >= text_.size()) {
      invalid();
    }
    JsonValue value;
    const std::size_t start = pos_;
    switch (text_[pos_]) {
      case '{':
        value.kind = JsonValue::Kind::Object;
        if (visitor_ != nullptr) visitor_->beginObject();
        parseObject(value, depth);
        if (visitor_ != nullptr) visitor_->endObject();
        return value;
      case '[':
        value.kind = JsonValue::Kind::Array;
        if (visitor_ != nullptr) visitor_->beginArray();
        parseArray(value, depth);
        if (visitor_ != nullptr) visitor_->endArray();
        return value;
      case '"':
        value.kind = JsonValue::Kind::String;
        value.text = parseString();
        break;
      case 't':
        value.kind = JsonValue::Kind::Boolean;
        value.text = expectLiteral("true");
        break;
      case 'f':
        value.kind = JsonValue::Kind::Boolean;
        value.text = expectLiteral("false");
        break;
      case 'n':
        // null leaves kind and text at JsonValue's defaults; only the visitor sees its source
        // text.
        expectLiteral("null");
        break;
      default:
        // Any other first byte is tried as a number, so a stray ']' after a comma or a leading '+'
        // fails inside parseNumber.
        value.kind = JsonValue::Kind::Number;
        value.text = parseNumber();
        break;
    }
    // Scalars report their raw source slice, quotes and escapes included, not the decoded text.
    if (visitor_ != nullptr) visitor_->scalar(text_.substr(start, pos_ - start));
    return value;
  }

  void parseObject(JsonValue& object, int depth) {
    ++pos_;  // '{'
    skipWhitespace();
    if (consume('}')) {
      return;
    }
    while (true) {
      skipWhitespace();
      // After a comma the next member must begin with a quote, which rejects a trailing comma in
      // an object.
      if (!peekIs('"')) {
        invalid();
      }
      const std::size_t nameStart = pos_;
      std::string name = parseString();
      // The name is reported raw, with its quotes, before its value is parsed.
      if (visitor_ != nullptr) visitor_->memberName(text_.substr(nameStart, pos_ - nameStart));
      skipWhitespace();
      if (!consume(':')) {
        invalid();
      }
      JsonValue member = parseValue(depth + 1);
      // A repeated name throws only after the visitor has already received that member's events.
      if (!object.members.emplace(std::move(name), std::move(member)).second) {
        invalid();  // duplicate name
      }
      skipWhitespace();
      if (consume('}')) {
        return;
      }
      if (!consume(',')) {
        invalid();
      }
    }
  }

  void parseArray(JsonValue& array, int depth) {
    ++pos_;  // '['
    skipWhitespace();
    if (consume(']')) {
      return;
    }
    while (true) {
      array.items.push_back(parseValue(depth + 1));
      skipWhitespace();
      if (consume(']')) {
        return;
      }
      if (!consume(',')) {
        invalid();
      }
    }
  }

  std::string parseString() {
    ++pos_;  // opening quote
    std::string out;
    while (true) {
      if (pos_ >= text_.size()) {
        invalid();
      }
      // Copy the run up to the next quote, backslash or control byte in one step.
      const std::size_t start = pos_;
      // Bytes of 0x80 and above pass straight into the output, since the unsigned cast keeps them
      // above the control range.
      while (pos_ < text_.size() && text_[pos_] != '"' && text_[pos_] != '\\' &&
             static_cast<unsigned char>(text_[pos_]) >= 0x20) {
        ++pos_;
      }
      out.append(text_, start, pos_ - start);
      if (pos_ >= text_.size()) {
        invalid();
      }
      const char c = text_[pos_++];
      if (c == '"') {
        return out;
      }
      if (c != '\\') {
        invalid();  // a raw control byte
      }
      parseEscape(out);
    }
  }

  void parseEscape(std::string& out) {
    if (pos_ >= text_.size()) {
      invalid();
    }
    const char c = text_[pos_++];
    switch (c) {
      case '"':
      case '\\':
      case '/':
        out.push_back(c);
        return;
      case 'b':
        out.push_back('\b');
        return;
      case 'f':
        out.push_back('\f');
        return;
      case 'n':
        out.push_back('\n');
        return;
      case 'r':
        out.push_back('\r');
        return;
      case 't':
        out.push_back('\t');
        return;
      case 'u':
        break;
      default:
        invalid();
    }
    std::uint32_t codePoint = parseHex4();
    // Checked before the high-surrogate test so a lone low half never reaches appendUtf8.
    if (codePoint >= 0xDC00 && codePoint <= 0xDFFF) {
      invalid();  // a low surrogate without its high half
    }
    if (codePoint >= 0xD800 && codePoint <= 0xDBFF) {
      if (text_.substr(pos_, 2) != "\\u") {
        invalid();
      }
      pos_ += 2;
      const std::uint32_t low = parseHex4();
      if (low < 0xDC00 || low > 0xDFFF) {
        invalid();
      }
      codePoint = 0x10000 + ((codePoint - 0xD800) << 10) + (low - 0xDC00);
    }
    appendUtf8(out, codePoint);
  }

  std::uint32_t parseHex4() {
    // pos_ never exceeds the text size, so this subtraction cannot wrap.
    if (text_.size() - pos_ < 4) {
      invalid();
    }
    std::uint32_t value = 0;
    for (int i = 0; i < 4; ++i) {
      const int digit = hexValue(text_[pos_++]);
      if (digit < 0) {
        invalid();
      }
      value = (value << 4) | static_cast<std::uint32_t>(digit);
    }
    return value;
  }

  std::string parseNumber() {
    const std::size_t start = pos_;
    consume('-');
    // A leading zero is taken alone, so in 01 the 1 is left over and rejected by whatever the
    // caller expects next.
    if (consume('0')) {
      // A leading zero stands alone.
    } else if (pos_ < text_.size() && text_[pos_] >= '1' && text_[pos_] <= '9') {
      skipDigits();
    } else {
      invalid();
    }
    if (consume('.')) {
      requireDigits();
    }
    // The exponent sign is optional and at most one; 1e, 1e+ and 1. all fail in requireDigits.
    if (consume('e') || consume('E')) {
      if (!consume('+')) {
        consume('-');
      }
      requireDigits();
    }
    return std::string(text_.substr(start, pos_ - start));
  }

  void requireDigits() {
    if (pos_ >= text_.size() || !isDigit(text_[pos_])) {
      invalid();
    }
    skipDigits();
  }

  void skipDigits() {
    while (pos_ < text_.size() && isDigit(text_[pos_])) {
      ++pos_;
    }
  }

  const char* expectLiteral(std::string_view literal) {
    // substr clamps at the end, so a truncated literal such as nul compares unequal instead of
    // reading past the text.
    if (text_.substr(pos_, literal.size()) != literal) {
      invalid();
    }
    pos_ += literal.size();
    // Returns the pointer of the argument; callers pass string literals, so the pointer stays
    // valid after return.
    return literal.data();
  }

  void skipWhitespace() {
    while (pos_ < text_.size() && (text_[pos_] == ' ' || text_[pos_] == '\t' ||
                                   text_[pos_] == '\n' || text_[pos_] == '\r')) {
      ++pos_;
    }
  }

  bool peekIs(char c) const { return pos_ < text_.size() && text_[pos_] == c; }

  bool consume(char c) {
    if (peekIs(c)) {
      ++pos_;
      return true;
    }
    return false;
  }

  std::string_view text_;
  JsonVisitor* visitor_;
  std::size_t pos_ = 0;
  std::size_t values_ = 0;
};

}  // namespace

JsonValue parseJson(std::string_view document) {
  // Limits are checked before any parsing, so oversized input never enters the recursion.
  if (document.size() > kMaxJsonDocumentBytes || !base::isValidUtf8(document)) {
    invalid();
  }
  return Parser(document, nullptr).parseDocument();
}

void visitJson(std::string_view document, JsonVisitor& visitor) {
  if (document.size() > kMaxJsonDocumentBytes || !base::isValidUtf8(document)) {
    invalid();
  }
  // The tree is built and discarded. The visitor may already have received events when a later
  // fault throws.
  Parser(document, &visitor).parseDocument();
}

JsonValue parseJson(std::span<const std::uint8_t> document) {
  // Views the bytes as chars without copying; all checks happen in the string_view overload.
  return parseJson(
      std::string_view(reinterpret_cast<const char*>(document.data()), document.size()));
}

}  // namespace lumaro::remote::wire
