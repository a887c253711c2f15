#pragma once

#include <cstdint>

namespace lumaro::remote {

// Class of the interface a connection uses; the video pipeline picks its settings by it.
enum class NetworkKind : std::uint8_t { unknown = 0, wired = 1, wireless = 2 };

}  // namespace lumaro::remote
