/*
 * Converts the stored source text of a parsed JsonValue into typed results, checking kind and
 * range and raising WireError on any mismatch. Integers go through one digit-by-digit routine that
 * rejects signs, fractions, exponents and 64-bit overflow; doubles go through std::from_chars.
 */
#include "wire/json_value.h"

#include <charconv>
#include <cmath>
#include <limits>

#include "wire/wire_error.h"

namespace lumaro::remote::wire {
namespace {

[[noreturn]] void invalid() { throw WireError("Invalid JSON value/schema"); }

// Magnitude of a run of decimal digits; raises on anything else or on 64-bit overflow.
std::uint64_t digitsValue(std::string_view digits) {
  if (digits.empty()) {
    invalid();
  }
  std::uint64_t value = 0;
  for (const char c : digits) {
    if (c < '0' || c > '9') {
      invalid();
    }
    const auto digit = static_cast<std::uint64_t>(c - '0');
    // The check comes before multiplying, so nothing wraps. With value 1844674407370955161, digit
    // 5 gives (2^64−1−5)/10 = 1844674407370955161, which is not exceeded, and the result is the
    // maximum; digit 6 gives 1844674407370955160 and raises.
    if (value > (std::numeric_limits<std::uint64_t>::max() - digit) / 10) {
      invalid();
    }
    value = value * 10 + digit;
  }
  return value;
}

}  // namespace

const JsonValue& JsonValue::member(std::string_view name) const {
  const JsonValue* value = optionalMember(name);
  if (value == nullptr) {
    invalid();
  }
  return *value;
}

const JsonValue* JsonValue::optionalMember(std::string_view name) const {
  if (kind != Kind::Object) {
    invalid();
  }
  const auto it = members.find(name);
  return it == members.end() ? nullptr : &it->second;
}

const std::string& JsonValue::asString(std::size_t maxBytes) const {
  if (kind != Kind::String || text.size() > maxBytes) {
    invalid();
  }
  return text;
}

std::uint64_t JsonValue::asUnsigned(std::uint64_t max) const {
  if (kind != Kind::Number) {
    invalid();
  }
  const std::uint64_t value = digitsValue(text);
  if (value > max) {
    invalid();
  }
  return value;
}

std::int64_t JsonValue::asSigned(std::int64_t min, std::int64_t max) const {
  if (kind != Kind::Number) {
    invalid();
  }
  const bool negative = !text.empty() && text.front() == '-';
  // Strips at most one leading minus and hands the rest to digitsValue, so a second sign, a
  // fraction or an exponent raises there.
  const std::uint64_t magnitude = digitsValue(std::string_view(text).substr(negative ? 1 : 0));
  constexpr auto kMaxPositive =
      static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
  std::int64_t value = 0;
  if (negative) {
    // A negative magnitude may be one larger than the positive maximum, reaching 2^63, the
    // magnitude of the int64 minimum.
    if (magnitude > kMaxPositive + 1) {
      invalid();
    }
    // Two's complement negation of the magnitude, well defined for -2^63.
    value = static_cast<std::int64_t>(0 - magnitude);
  } else {
    if (magnitude > kMaxPositive) {
      invalid();
    }
    value = static_cast<std::int64_t>(magnitude);
  }
  if (value < min || value > max) {
    invalid();
  }
  return value;
}

bool JsonValue::asBool() const {
  if (kind != Kind::Boolean) {
    invalid();
  }
  return text == "true";
}

double JsonValue::asDouble() const {
  if (kind != Kind::Number) {
    invalid();
  }
  double value = 0;
  const char* end = text.data() + text.size();
  const auto result = std::from_chars(text.data(), end, value, std::chars_format::general);
  // Raises when from_chars fails or is out of range (as for 1e400), stops before the end of the
  // text, or yields a non-finite value.
  if (result.ec != std::errc() || result.ptr != end || !std::isfinite(value)) {
    invalid();
  }
  return value;
}

}  // namespace lumaro::remote::wire
