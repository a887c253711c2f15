/*
 * Converts a premultiplied 32-bit ARGB cursor into a straight-alpha BGRA CursorImage. It rejects
 * sizes outside 1..kMaxCursorSize and word counts that differ from width*height, and turns an
 * image with no visible pixel into a single transparent pixel.
 */
#include "input/cursor_capture.h"

#include <algorithm>

namespace lumaro::remote {

std::optional<CursorImage> cursorFromPremultipliedArgb(std::uint32_t width, std::uint32_t height,
                                                       std::int32_t hotspotX, std::int32_t hotspotY,
                                                       std::span<const std::uint32_t> argb) {
  if (width == 0 || height == 0 || width > kMaxCursorSize || height > kMaxCursorSize ||
      argb.size() != static_cast<std::size_t>(width) * height) {
    return std::nullopt;
  }
  CursorImage image;
  // pixel >> 24 is the alpha byte. Only alpha decides visibility: fully transparent words with
  // colour bits set still count as hidden.
  if (std::none_of(argb.begin(), argb.end(), [](std::uint32_t pixel) { return pixel >> 24; })) {
    // Nothing of it is drawn: the cursor is hidden (an application's blank cursor).
    image.width = image.height = 1;
    // The hidden result keeps the default hot spot 0, 0 whatever hot spot was passed in.
    image.pixels.assign(4, 0);
    return image;
  }
  image.width = width;
  image.height = height;
  image.hotspotX = std::clamp<std::int32_t>(hotspotX, 0, static_cast<std::int32_t>(width) - 1);
  image.hotspotY = std::clamp<std::int32_t>(hotspotY, 0, static_cast<std::int32_t>(height) - 1);
  image.pixels.resize(argb.size() * 4);
  std::uint8_t* out = image.pixels.data();
  for (const std::uint32_t pixel : argb) {
    const std::uint32_t alpha = pixel >> 24;
    // Undo the premultiplication, rounding to nearest; a colour above its alpha (not
    // valid premultiplied data) saturates.
    const auto straight = [alpha](std::uint32_t channel) -> std::uint8_t {
      if (alpha == 0) return 0;
      // Worked number: 0x80404000 has alpha 128 and green 0x40, and (64*255 + 64) / 128 = 128, so
      // green becomes 0x80. With alpha 16 and red 255, (255*255 + 8) / 16 = 4064, which saturates
      // to 255.
      return static_cast<std::uint8_t>(
          std::min<std::uint32_t>(255, (channel * 255 + alpha / 2) / alpha));
    };
    // Blue is the word's low byte, so the output order is B, G, R, A.
    out[0] = straight(pixel & 0xFF);
    out[1] = straight((pixel >> 8) & 0xFF);
    out[2] = straight((pixel >> 16) & 0xFF);
    out[3] = static_cast<std::uint8_t>(alpha);
    out += 4;
  }
  return image;
}

}  // namespace lumaro::remote
