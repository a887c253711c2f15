#include "app/demo/screenshot.h"

#include <png.h>
#include <xcb/xcb.h>

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <vector>

namespace lumaro::remote::app {

namespace {

struct ConnectionCloser {
  void operator()(xcb_connection_t* c) const { xcb_disconnect(c); }
};
struct ReplyFree {
  void operator()(void* reply) const { std::free(reply); }
};

}  // namespace

std::string saveScreenshot(const std::string& display, const std::filesystem::path& file) {
  int screenNumber = 0;
  const std::unique_ptr<xcb_connection_t, ConnectionCloser> connection(
      xcb_connect(display.c_str(), &screenNumber));
  xcb_connection_t* c = connection.get();
  if (xcb_connection_has_error(c) != 0) return "cannot open X display " + display;
  xcb_screen_iterator_t screens = xcb_setup_roots_iterator(xcb_get_setup(c));
  for (int i = 0; i < screenNumber && screens.rem > 0; ++i) xcb_screen_next(&screens);
  const xcb_screen_t& screen = *screens.data;
  if (screen.root_depth != 24 && screen.root_depth != 32) {
    return "the display's depth " + std::to_string(screen.root_depth) + " is not 24 or 32 bits";
  }
  const std::uint16_t width = screen.width_in_pixels;
  const std::uint16_t height = screen.height_in_pixels;

  xcb_generic_error_t* error = nullptr;
  const std::unique_ptr<xcb_get_image_reply_t, ReplyFree> image(xcb_get_image_reply(
      c, xcb_get_image(c, XCB_IMAGE_FORMAT_Z_PIXMAP, screen.root, 0, 0, width, height, ~0u),
      &error));
  if (!image) {
    std::free(error);
    return "cannot read the screen of " + display;
  }
  const std::size_t stride = std::size_t{width} * 4;
  if (static_cast<std::size_t>(xcb_get_image_data_length(image.get())) < stride * height) {
    return "the screen image of " + display + " is shorter than its size";
  }
  // 32-bit pixels are B, G, R, unused in memory: keep them, with an opaque alpha.
  std::vector<std::uint8_t> pixels(xcb_get_image_data(image.get()),
                                   xcb_get_image_data(image.get()) + stride * height);
  for (std::size_t i = 3; i < pixels.size(); i += 4) pixels[i] = 0xFF;

  png_image png{};
  png.version = PNG_IMAGE_VERSION;
  png.width = width;
  png.height = height;
  png.format = PNG_FORMAT_BGRA;
  if (png_image_write_to_file(&png, file.c_str(), 0, pixels.data(), static_cast<png_int_32>(stride),
                              nullptr) == 0) {
    std::string message = "cannot write " + file.string() + ": " + png.message;
    png_image_free(&png);
    return message;
  }
  return {};
}

}  // namespace lumaro::remote::app
