#pragma once

#include <cstdint>

namespace lumaro::remote {

// Class of the interface a connection uses; the video pipeline picks its settings by it.
enum class NetworkKind : std::uint8_t { Unknown = 0, Wired = 1, Wireless = 2 };

}  // namespace lumaro::remote
