#include "video/host/rotation_copy.h"

#include <cstring>
#include <limits>
#include <stdexcept>

namespace lumaro::remote {

bool withinCaptureLimits(std::uint32_t width, std::uint32_t height) {
  const auto inRange = [](std::uint32_t v) { return v >= 2 && v <= 16384; };
  return inRange(width) && inRange(height) && std::uint64_t{width} * height <= 67'108'864;
}

DesktopImage copyRotatedDesktop(std::span<const std::uint8_t> mapped, std::uint32_t width,
                                std::uint32_t height, std::size_t pitch, std::uint32_t rotation) {
  if (!withinCaptureLimits(width, height)) {
    throw std::runtime_error("Desktop exceeds capture memory limit");
  }
  const std::size_t rowBytes = std::size_t{width} * 4;
  if (rotation > 3 || pitch < rowBytes ||
      pitch > (std::numeric_limits<std::size_t>::max() - rowBytes) / (height - 1) ||
      mapped.size() < rowBytes + pitch * (height - 1)) {
    throw std::runtime_error("Invalid desktop rotation/pitch");
  }
  const bool turned = rotation == 1 || rotation == 3;
  DesktopImage out;
  out.width = turned ? height : width;
  out.height = turned ? width : height;
  const std::uint8_t* in = mapped.data();
  if (rotation == 0) {
    // Appending rows into reserved space writes the picture once; resizing first
    // would clear all of it before the copy.
    out.pixels.reserve(rowBytes * height);
    for (std::uint32_t y = 0; y < height; ++y) {
      out.pixels.insert(out.pixels.end(), in + pitch * y, in + pitch * y + rowBytes);
    }
    return out;
  }
  out.pixels.resize(std::size_t{width} * height * 4);
  std::uint8_t* dst = out.pixels.data();
  const auto pixel = [&](std::uint32_t y, std::uint32_t x) { return in + y * pitch + x * 4; };

  switch (rotation) {
    case 2:
      for (std::uint32_t i = 0; i < height; ++i) {
        std::uint8_t* row = dst + rowBytes * i;
        for (std::uint32_t j = 0; j < width; ++j) {
          std::memcpy(row + std::size_t{j} * 4, pixel(height - 1 - i, width - 1 - j), 4);
        }
      }
      break;
    default: {
      // Walk the source in row order (its cache lines are the expensive side) and
      // scatter into output columns.
      const std::size_t outPitch = std::size_t{out.width} * 4;
      for (std::uint32_t y = 0; y < height; ++y) {
        for (std::uint32_t x = 0; x < width; ++x) {
          // 90: out(i = x, j = height - 1 - y); 270: out(i = width - 1 - x, j = y).
          const std::uint32_t i = rotation == 1 ? x : width - 1 - x;
          const std::uint32_t j = rotation == 1 ? height - 1 - y : y;
          std::memcpy(dst + outPitch * i + std::size_t{j} * 4, pixel(y, x), 4);
        }
      }
      break;
    }
  }
  return out;
}

}  // namespace lumaro::remote
