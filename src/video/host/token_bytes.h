#pragma once

#include <cstdint>
#include <span>

// Secret bytes of the video connection handshake: drawn from the system's
// random generator and wiped in a way the optimiser keeps.
namespace lumaro::remote::platform {

// Fills bytes from the kernel's random generator; false when it is unavailable.
bool fillRandomBytes(std::span<std::uint8_t> bytes) noexcept;

// Overwrites bytes with zeros; never elided.
void wipeBytes(std::span<std::uint8_t> bytes) noexcept;

}  // namespace lumaro::remote::platform
