#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace lumaro::remote {

// Standard RFC 4648 Base64 with padding and no line breaks.
std::string base64Encode(std::span<const std::uint8_t> bytes);

// Strict decoding: only the padded standard alphabet, no whitespace, no skipped
// characters, a length that is a multiple of 4 and zero pad bits. Anything else
// gives std::nullopt, so a token either decodes exactly or is refused.
std::optional<std::vector<std::uint8_t>> base64DecodeStrict(std::string_view text);

}  // namespace lumaro::remote
