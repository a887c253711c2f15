/*
 * Saves an X display's root window as a PNG and finds the sudo user who should own it.
 * saveScreenshot reads the whole screen in one xcb GetImage request and forces alpha opaque. It
 * then hands the pixels to writePng, which fills a fresh temporary file beside the target, sets
 * its owner and mode, syncs it and renames it over the target. Failures come back as text, and the
 * temporary file is removed.
 */
#include "app/demo/screenshot.h"

#include <fcntl.h>
#include <png.h>
#include <sys/stat.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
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

// Accepts 1 to 10 decimal digits only; an unset, empty, signed or spaced value gives none.
std::optional<unsigned long> idFrom(const char* text) {
  if (text == nullptr || *text == '\0' || std::strlen(text) > 10) return std::nullopt;
  for (const char* c = text; *c != '\0'; ++c) {
    if (*c < '0' || *c > '9') return std::nullopt;
  }
  return std::strtoul(text, nullptr, 10);
}

// Writes the PNG into a new file beside target and renames it over target.
std::string writePng(png_image& png, const std::vector<std::uint8_t>& pixels, std::size_t stride,
                     const std::filesystem::path& target, const std::optional<FileOwner>& owner) {
  const std::filesystem::path folder =
      target.has_parent_path() ? target.parent_path() : std::filesystem::path(".");
  // Appended piece by piece: GCC 12 at -O3 warns (-Wrestrict) about "." + string.
  std::string name = ".";
  name += target.filename().string();
  name += ".XXXXXX";
  // For example, /tmp/shot.png gives /tmp/.shot.png.XXXXXX; mkostemp rewrites the X's in place,
  // which is why a writable buffer is passed.
  std::string temporary = (folder / name).string();
  const int fd = ::mkostemp(temporary.data(), O_CLOEXEC);  // O_EXCL, mode 0600
  if (fd < 0) return "cannot write " + target.string() + ": " + std::strerror(errno);
  std::string failure;
  // Owner and mode are set on the open descriptor, not by path, before anything is written; 0644
  // makes the picture readable by others after the 0600 creation.
  if (owner && ::fchown(fd, owner->uid, owner->gid) != 0) {
    failure = std::string("cannot hand it to its user: ") + std::strerror(errno);
  } else if (::fchmod(fd, 0644) != 0) {
    failure = std::strerror(errno);
  }
  // Once fdopen succeeds, the FILE owns the descriptor and fclose closes it; the descriptor is
  // closed directly only when fdopen is skipped or fails.
  FILE* out = failure.empty() ? ::fdopen(fd, "wb") : nullptr;
  if (out == nullptr) {
    if (failure.empty()) failure = std::strerror(errno);
    ::close(fd);
  } else {
    if (png_image_write_to_stdio(&png, out, 0, pixels.data(), static_cast<png_int_32>(stride),
                                 nullptr) == 0) {
      // libpng puts its failure text in png.message, and png_image_free releases its working
      // state.
      failure = png.message;
      png_image_free(&png);
    }
    // Flushed and synced before the rename, so the target is replaced only by a complete file on
    // disk.
    if (std::fflush(out) != 0 || ::fsync(::fileno(out)) != 0) {
      if (failure.empty()) failure = std::strerror(errno);
    }
    if (std::fclose(out) != 0 && failure.empty()) failure = std::strerror(errno);
  }
  if (failure.empty() && ::rename(temporary.c_str(), target.c_str()) != 0) {
    failure = std::strerror(errno);
  }
  // Any failure removes the temporary file, so nothing but the target is left in the folder.
  if (!failure.empty()) {
    ::unlink(temporary.c_str());
    return "cannot write " + target.string() + ": " + failure;
  }
  return {};
}

}  // namespace

std::optional<FileOwner> sudoUser() {
  if (::geteuid() != 0) return std::nullopt;
  const auto uid = idFrom(std::getenv("SUDO_UID"));
  const auto gid = idFrom(std::getenv("SUDO_GID"));
  if (!uid || !gid) return std::nullopt;
  return FileOwner{static_cast<uid_t>(*uid), static_cast<gid_t>(*gid)};
}

std::string saveScreenshot(const std::string& display, const std::filesystem::path& file,
                           const std::optional<FileOwner>& owner) {
  int screenNumber = 0;
  const std::unique_ptr<xcb_connection_t, ConnectionCloser> connection(
      xcb_connect(display.c_str(), &screenNumber));
  xcb_connection_t* c = connection.get();
  if (xcb_connection_has_error(c) != 0) return "cannot open X display " + display;
  xcb_screen_iterator_t screens = xcb_setup_roots_iterator(xcb_get_setup(c));
  // Steps to the screen the display name asked for, stopping early if the setup lists fewer
  // screens.
  for (int i = 0; i < screenNumber && screens.rem > 0; ++i) xcb_screen_next(&screens);
  const xcb_screen_t& screen = *screens.data;
  if (screen.root_depth != 24 && screen.root_depth != 32) {
    return "the display's depth " + std::to_string(screen.root_depth) + " is not 24 or 32 bits";
  }
  const std::uint16_t width = screen.width_in_pixels;
  const std::uint16_t height = screen.height_in_pixels;

  xcb_generic_error_t* error = nullptr;
  // Reads all planes (~0u) of the whole root window in Z-pixmap format, taken as 4 bytes per pixel
  // once the depth is 24 or 32.
  const std::unique_ptr<xcb_get_image_reply_t, ReplyFree> image(xcb_get_image_reply(
      c, xcb_get_image(c, XCB_IMAGE_FORMAT_Z_PIXMAP, screen.root, 0, 0, width, height, ~0u),
      &error));
  if (!image) {
    std::free(error);
    return "cannot read the screen of " + display;
  }
  const std::size_t stride = std::size_t{width} * 4;
  // Guards the copy below. For example, 640x360 needs 2560 bytes per row, 921600 in all.
  if (static_cast<std::size_t>(xcb_get_image_data_length(image.get())) < stride * height) {
    return "the screen image of " + display + " is shorter than its size";
  }
  // 32-bit pixels are B, G, R, unused in memory: keep them, with an opaque alpha.
  std::vector<std::uint8_t> pixels(xcb_get_image_data(image.get()),
                                   xcb_get_image_data(image.get()) + stride * height);
  // Every fourth byte from index 3 is the unused one; setting it to 0xFF makes PNG_FORMAT_BGRA
  // read each pixel as opaque.
  for (std::size_t i = 3; i < pixels.size(); i += 4) pixels[i] = 0xFF;

  png_image png{};
  png.version = PNG_IMAGE_VERSION;
  png.width = width;
  png.height = height;
  png.format = PNG_FORMAT_BGRA;
  return writePng(png, pixels, stride, file, owner);
}

}  // namespace lumaro::remote::app
