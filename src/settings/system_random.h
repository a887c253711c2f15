#pragma once

#include <cstddef>
#include <span>

namespace lumaro::remote::platform {

// Fills `out` from the kernel's cryptographic random source; false when it cannot.
bool fillSystemRandom(std::span<std::byte> out);

}  // namespace lumaro::remote::platform
