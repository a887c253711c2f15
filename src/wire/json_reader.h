#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "wire/json_value.h"

namespace lumaro::remote::wire {

inline constexpr std::size_t kMaxJsonDocumentBytes = 262144;
inline constexpr int kMaxJsonDepth = 16;  // below the root, which is depth 0
inline constexpr std::size_t kMaxJsonValues = 4096;

// Strict reader for every JSON document received from a peer: at most 262144 bytes of
// valid UTF-8, one value with only space, tab, LF and CR around it, nesting at most 16
// below the root, at most 4096 values, no duplicate member names. Those limits bound
// time and memory for any input. Any violation raises WireError
// "Invalid JSON value/schema".
JsonValue parseJson(std::string_view document);
JsonValue parseJson(std::span<const std::uint8_t> document);

// The pieces of a document in the order it gives them, each as its exact source text:
// for laying a document out as written (members in their order, numbers and strings
// untouched), which a JsonValue cannot give back.
class JsonVisitor {
 public:
  virtual ~JsonVisitor() = default;
  virtual void beginObject() = 0;
  // A member's name, quotes and escapes included; its value follows.
  virtual void memberName(std::string_view source) = 0;
  virtual void endObject() = 0;
  virtual void beginArray() = 0;
  virtual void endArray() = 0;
  // A string (quoted), number, true, false or null.
  virtual void scalar(std::string_view source) = 0;
};

// Reads a document with exactly parseJson's rules (and raises as it does), handing its
// pieces to visitor as they are read.
void visitJson(std::string_view document, JsonVisitor& visitor);

}  // namespace lumaro::remote::wire
