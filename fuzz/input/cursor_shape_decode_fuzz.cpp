// Decodes a CursorShape payload as the Viewer does (the packet parser, then libpng and
// the scaler). A refusal carries one of the designed texts; a cursor that comes out has
// a size within 1..512, all its pixels and its hot spot inside.
#include <cstdlib>
#include <cstring>
#include <exception>

#include "input/cursor_png.h"

using namespace lumaro::remote;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  wire::CursorShapePacket shape;
  std::string error;
  if (!wire::parseCursorShape({data, size}, shape, error)) return 0;
  CursorImage image;
  try {
    image = decodeCursorShape(shape);
  } catch (const std::exception& failure) {
    if (std::strcmp(failure.what(), "Cursor PNG dimensions mismatch") != 0 &&
        std::strcmp(failure.what(), "Cursor PNG conversion failed") != 0) {
      std::abort();
    }
    return 0;
  }
  if (image.width < 1 || image.width > kMaxCursorSize || image.height < 1 ||
      image.height > kMaxCursorSize ||
      image.pixels.size() != std::size_t{image.width} * image.height * 4 || image.hotspotX < 0 ||
      image.hotspotX >= static_cast<std::int32_t>(image.width) || image.hotspotY < 0 ||
      image.hotspotY >= static_cast<std::int32_t>(image.height)) {
    std::abort();
  }
  return 0;
}
