#include <png.h>

#include <stdexcept>

#include "input/png_codec.h"

namespace lumaro::remote {
namespace {

[[noreturn]] void fail() { throw std::runtime_error("Cursor PNG conversion failed"); }

// Frees libpng's reading state on every path: finish_read frees it itself, which leaves
// the image's opaque pointer null, and freeing again is then harmless.
struct ImageOwner {
  png_image image{};
  ImageOwner() { image.version = PNG_IMAGE_VERSION; }
  ~ImageOwner() { png_image_free(&image); }
  ImageOwner(const ImageOwner&) = delete;
  ImageOwner& operator=(const ImageOwner&) = delete;
};

}  // namespace

std::vector<std::uint8_t> encodeBgraPng(std::uint32_t width, std::uint32_t height,
                                        std::span<const std::uint8_t> bgra) {
  ImageOwner owner;
  png_image& image = owner.image;
  image.width = width;
  image.height = height;
  // 8-bit formats with alpha are straight (not premultiplied) in the simplified API.
  image.format = PNG_FORMAT_BGRA;
  if (width == 0 || height == 0 || bgra.size() != PNG_IMAGE_SIZE(image)) fail();
  // The largest PNG these pixels can become, so one compression pass suffices.
  std::vector<std::uint8_t> png(PNG_IMAGE_PNG_SIZE_MAX(image));
  png_alloc_size_t size = png.size();
  if (png_image_write_to_memory(&image, png.data(), &size, 0, bgra.data(),
                                static_cast<png_int_32>(width * 4), nullptr) == 0) {
    fail();
  }
  png.resize(size);
  return png;
}

BgraPicture decodeBgraPng(std::span<const std::uint8_t> png,
                          const std::function<void(std::uint32_t, std::uint32_t)>& checkSize) {
  ImageOwner owner;
  png_image& image = owner.image;
  if (png_image_begin_read_from_memory(&image, png.data(), png.size()) == 0) fail();
  checkSize(image.width, image.height);
  image.format = PNG_FORMAT_BGRA;
  BgraPicture picture;
  picture.width = image.width;
  picture.height = image.height;
  picture.pixels.resize(PNG_IMAGE_SIZE(image));
  if (png_image_finish_read(&image, nullptr, picture.pixels.data(), 0, nullptr) == 0) fail();
  return picture;
}

}  // namespace lumaro::remote
