#pragma once

#include <cstdint>
#include <vector>

namespace lumaro::remote {

// The size limit of a cursor image in either direction.
inline constexpr std::uint32_t kMaxCursorSize = 512;

// One cursor shape: straight (not premultiplied) BGRA, rows top-down and contiguous
// (width * 4 bytes each). Built once and then shared immutably between threads
// (std::shared_ptr<const CursorImage>): the Host's capture, the Viewer's decode, the
// window's native cursor.
struct CursorImage {
  std::uint32_t width = 0;           // 1 to 512
  std::uint32_t height = 0;          // 1 to 512
  std::vector<std::uint8_t> pixels;  // width * height * 4 bytes
  std::int32_t hotspotX = 0;         // 0 <= hotspotX < width
  std::int32_t hotspotY = 0;         // 0 <= hotspotY < height

  friend bool operator==(const CursorImage&, const CursorImage&) = default;
};

}  // namespace lumaro::remote
