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

}  // namespace lumaro::remote::wire
