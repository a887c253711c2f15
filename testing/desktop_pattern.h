#pragma once

// A synthetic desktop for codec tests and benchmarks: a light background, a
// window with a title bar and lines of text-like glyphs (one line being typed),
// and a coloured rectangle that moves 4 pixels per picture. Mostly static,
// sharp-edged and high-contrast like a real desktop, with some motion.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace lumaro::remote::testing {

namespace detail {
inline std::uint32_t mix(std::uint32_t x) {
  x ^= x >> 16;
  x *= 0x7FEB352DU;
  x ^= x >> 15;
  x *= 0x846CA68BU;
  x ^= x >> 16;
  return x;
}
}  // namespace detail

// Tight NV12 (BT.709 limited range) picture number `index`; width and height even.
inline std::vector<std::uint8_t> desktopPicture(std::uint32_t width, std::uint32_t height,
                                                std::uint32_t index) {
  const std::size_t w = width;
  const std::size_t h = height;
  std::vector<std::uint8_t> nv12(w * h * 3 / 2);
  std::uint8_t* luma = nv12.data();
  std::uint8_t* chroma = luma + w * h;

  // Window and rectangle geometry scale with the picture.
  const std::size_t winX = w / 16, winY = h / 12, winW = w * 3 / 4, winH = h * 3 / 4;
  const std::size_t title = std::max<std::size_t>(8, h / 36);
  const std::size_t rectW = std::max<std::size_t>(8, w / 12) & ~std::size_t{1};
  const std::size_t rectH = std::max<std::size_t>(8, h / 10) & ~std::size_t{1};
  const std::size_t travel = w > rectW ? w - rectW : 1;
  const std::size_t rectX = (std::size_t{index} * 4) % travel & ~std::size_t{1};
  const std::size_t rectY = (h - rectH) / 2 & ~std::size_t{1};
  const std::size_t lines = (winH - title) / 12;

  for (std::size_t y = 0; y < h; ++y) {
    for (std::size_t x = 0; x < w; ++x) {
      std::uint8_t value = 180;  // background
      if (x >= winX && x < winX + winW && y >= winY && y < winY + winH) {
        const std::size_t wy = y - winY;
        const std::size_t wx = x - winX;
        if (wy < title) {
          value = 60;
        } else {
          value = 235;
          // Text: 6x12 cells, a 5x8 glyph in each, drawn from a hash.
          const std::size_t line = (wy - title) / 12;
          const std::size_t column = wx / 6;
          const std::size_t gx = wx % 6;
          const std::size_t gy = (wy - title) % 12;
          std::size_t length = 20 + detail::mix(static_cast<std::uint32_t>(line)) % 60;
          if (line + 1 == lines) length = index % 80;  // the line being typed
          if (column < length && gx < 5 && gy >= 2 && gy < 10) {
            const std::uint32_t glyph =
                detail::mix(static_cast<std::uint32_t>(line * 131 + column) | 0x80000000U);
            if ((glyph >> ((gy - 2) * 5 + gx) % 32) & 1U) value = 40;
          }
        }
      }
      if (x >= rectX && x < rectX + rectW && y >= rectY && y < rectY + rectH) value = 90;
      luma[y * w + x] = value;
    }
  }
  for (std::size_t y = 0; y < h / 2; ++y) {
    for (std::size_t x = 0; x < w / 2; ++x) {
      std::uint8_t cb = 128;
      std::uint8_t cr = 128;
      const std::size_t px = 2 * x;
      const std::size_t py = 2 * y;
      if (px >= winX && px < winX + winW && py >= winY && py < winY + title) {
        cb = 150;  // bluish title bar
        cr = 110;
      }
      if (px >= rectX && px < rectX + rectW && py >= rectY && py < rectY + rectH) {
        cb = 90;  // orange rectangle
        cr = 200;
      }
      chroma[y * w + 2 * x] = cb;
      chroma[y * w + 2 * x + 1] = cr;
    }
  }
  return nv12;
}

}  // namespace lumaro::remote::testing
