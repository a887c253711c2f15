/*
 * Converts between a local CursorImage and the CursorShape wire packet. Encoding validates the
 * image, PNG-encodes its BGRA pixels and expresses size and hot spot in thousandths of a pixel.
 * Decoding PNG-decodes while checking the PNG's dimensions against the packet, then area-scales to
 * the logical size the thousandths give and clamps the hot spot into it.
 */
#include "input/cursor_png.h"

#include <algorithm>
#include <stdexcept>

#include "input/area_average_scale.h"
#include "input/png_codec.h"

namespace lumaro::remote {
namespace {

// Scale of the packet's size and hot-spot fields: 1000 per pixel.
constexpr std::int32_t kMilli = 1000;

// Checks the invariants CursorImage documents: size 1..512, a pixel vector of exactly
// width*height*4 bytes, and a hot spot inside the image.
bool validLocal(const CursorImage& image) {
  return image.width >= 1 && image.width <= kMaxCursorSize && image.height >= 1 &&
         image.height <= kMaxCursorSize &&
         image.pixels.size() == static_cast<std::size_t>(image.width) * image.height * 4 &&
         image.hotspotX >= 0 && image.hotspotX < static_cast<std::int32_t>(image.width) &&
         image.hotspotY >= 0 && image.hotspotY < static_cast<std::int32_t>(image.height);
}

std::uint32_t targetSize(std::uint32_t milli) {
  // Truncates thousandths to whole pixels and keeps the result in 1..512. For example, 999 gives
  // 1, 16999 gives 16 and 600000 gives 512.
  return std::clamp<std::uint32_t>(milli / kMilli, 1, kMaxCursorSize);
}

}  // namespace

wire::CursorShapePacket encodeCursorPng(const CursorImage& image) {
  if (!validLocal(image)) throw std::runtime_error("Invalid local cursor");
  wire::CursorShapePacket shape;
  shape.png = encodeBgraPng(image.width, image.height, image.pixels);
  // The PNG's length is only known after encoding, so the size limit is checked here rather than
  // before.
  if (shape.png.size() > wire::kMaxCursorPngBytes) {
    throw std::runtime_error("Cursor PNG too large");
  }
  shape.widthMilli = image.width * kMilli;
  shape.heightMilli = image.height * kMilli;
  // With the hot spot validated to 0..511, the product stays at most 511000 and fits the int32
  // arithmetic.
  shape.hotSpotXMilli = image.hotspotX * kMilli;
  shape.hotSpotYMilli = image.hotspotY * kMilli;
  shape.imageWidth = image.width;
  shape.imageHeight = image.height;
  return shape;
}

CursorImage decodeCursorShape(const wire::CursorShapePacket& shape) {
  const BgraPicture picture =
      decodeBgraPng(shape.png, [&](std::uint32_t width, std::uint32_t height) {
        if (width != shape.imageWidth || height != shape.imageHeight ||
            width > wire::kMaxCursorImagePixels || height > wire::kMaxCursorImagePixels) {
          throw std::runtime_error("Cursor PNG dimensions mismatch");
        }
      });
  CursorImage image;
  // The output size comes from the milli fields, not from the PNG. A 32-pixel PNG with widthMilli
  // 16000 becomes a 16-pixel-wide cursor.
  image.width = targetSize(shape.widthMilli);
  image.height = targetSize(shape.heightMilli);
  image.pixels =
      scaleAreaAverage(picture.pixels, picture.width, picture.height, image.width, image.height);
  // Truncates, then clamps into the scaled image, so a hot spot equal to the width lands on the
  // last column.
  image.hotspotX = std::clamp<std::int32_t>(shape.hotSpotXMilli / kMilli, 0,
                                            static_cast<std::int32_t>(image.width) - 1);
  image.hotspotY = std::clamp<std::int32_t>(shape.hotSpotYMilli / kMilli, 0,
                                            static_cast<std::int32_t>(image.height) - 1);
  return image;
}

}  // namespace lumaro::remote
