#pragma once

#include <cstdint>
#include <span>

namespace lumaro::remote::base {

// Fills bytes from the kernel's cryptographically secure generator (getrandom(2) on
// Linux), retrying interrupted and short reads. False when the generator is unavailable;
// the bytes are then unspecified and must not be used. Any thread; blocks only until the
// kernel's pool is first initialised at boot.
bool fillSecureRandom(std::span<std::uint8_t> bytes) noexcept;

}  // namespace lumaro::remote::base
