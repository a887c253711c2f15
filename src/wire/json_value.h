#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace lumaro::remote::wire {

// One parsed JSON value. Numbers keep their exact source text and are converted only
// by an accessor, so nothing is rounded silently. Every accessor raises WireError
// "Invalid JSON value/schema" on a kind mismatch or a broken rule, which is how the
// protocol code turns any schema violation into the one error text.
struct JsonValue {
  enum class Kind : std::uint8_t {
    Null = 0,
    Boolean = 1,
    Number = 2,
    String = 3,
    Array = 4,
    Object = 5
  };

  Kind kind = Kind::Null;
  // "true"/"false" for a boolean, the source text of a number, the decoded UTF-8 of a
  // string; empty otherwise.
  std::string text;
  std::vector<JsonValue> items;
  // Names are unique; ordered by name.
  std::map<std::string, JsonValue, std::less<>> members;

  // The member `name` of an object; raises when this is not an object or it is absent.
  const JsonValue& member(std::string_view name) const;
  // The member `name` of an object, or nullptr when absent; raises when not an object.
  const JsonValue* optionalMember(std::string_view name) const;
  // A string of at most `maxBytes` bytes (UTF-8, may contain NUL from \u0000).
  const std::string& asString(std::size_t maxBytes) const;
  // A number written with decimal digits only (no sign, fraction or exponent) that fits
  // 64 bits and is at most `max`.
  std::uint64_t asUnsigned(std::uint64_t max) const;
  // As asUnsigned with an optional leading minus; the value must lie in [min, max].
  std::int64_t asSigned(std::int64_t min, std::int64_t max) const;
  // A boolean; true only for the literal true.
  bool asBool() const;
  // Any number converted as a whole; must be finite.
  double asDouble() const;
};

}  // namespace lumaro::remote::wire
