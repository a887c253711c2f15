#pragma once

#include <cstdint>
#include <span>
#include <string>

namespace lumaro::remote::base {

// Overwrites secret bytes with zeros right before their memory is released or reused;
// the optimiser never removes it as a dead store. Any thread.
void secureWipe(std::span<std::uint8_t> bytes) noexcept;

// Wipes the characters of text (its size is kept; the caller clears or drops it).
void secureWipe(std::string& text) noexcept;

}  // namespace lumaro::remote::base
