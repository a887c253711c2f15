#pragma once

#include <cstdint>
#include <span>

namespace lumaro::remote::platform {

// Fills bytes from the system's preferred random generator; false when it fails.
bool fillRandomBytes(std::span<std::uint8_t> bytes);

}  // namespace lumaro::remote::platform
