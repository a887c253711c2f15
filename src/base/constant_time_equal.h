#pragma once

#include <cstdint>
#include <span>

namespace lumaro::remote::base {

// Whether two byte strings are equal, in a time that depends only on their sizes and
// never on where the first difference lies: for comparing secrets (tokens, keys) with
// what a peer sent. Strings of different sizes are unequal. Any thread.
bool constantTimeEqual(std::span<const std::uint8_t> a, std::span<const std::uint8_t> b) noexcept;

}  // namespace lumaro::remote::base
