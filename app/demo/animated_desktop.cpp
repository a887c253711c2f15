#include "app/demo/animated_desktop.h"

#include <xcb/xcb.h>

#include <array>
#include <chrono>
#include <cstdint>
#include <ctime>
#include <iostream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace lumaro::remote::app {

namespace {

using Clock = std::chrono::steady_clock;

struct ConnectionCloser {
  void operator()(xcb_connection_t* c) const { xcb_disconnect(c); }
};

constexpr std::array<std::uint32_t, 8> kBars = {0xC0C0C0, 0xC0C000, 0x00C0C0, 0x00C000,
                                                0xC000C0, 0xC00000, 0x0000C0, 0x202020};

// Segments a (top) to g (middle) of a seven-segment digit, bit 0 = a.
constexpr std::array<std::uint8_t, 10> kDigitSegments = {0x3F, 0x06, 0x5B, 0x4F, 0x66,
                                                         0x6D, 0x7D, 0x07, 0x7F, 0x6F};

class Painter {
 public:
  Painter(xcb_connection_t* connection, xcb_drawable_t target, xcb_gcontext_t gc)
      : connection_(connection), target_(target), gc_(gc) {}

  void fill(int x, int y, int width, int height, std::uint32_t rgb) {
    if (width <= 0 || height <= 0) return;
    xcb_change_gc(connection_, gc_, XCB_GC_FOREGROUND, &rgb);
    const xcb_rectangle_t rect{static_cast<std::int16_t>(x), static_cast<std::int16_t>(y),
                               static_cast<std::uint16_t>(width),
                               static_cast<std::uint16_t>(height)};
    xcb_poly_fill_rectangle(connection_, target_, gc_, 1, &rect);
  }

  // One digit in a cell of width w and height h whose top left is (x, y).
  void digit(int value, int x, int y, int w, int h, std::uint32_t rgb) {
    const int t = std::max(2, w / 6);  // stroke
    const int half = h / 2;
    const std::uint8_t on = kDigitSegments[static_cast<std::size_t>(value % 10)];
    const auto segment = [&](int bit, int sx, int sy, int sw, int sh) {
      if ((on >> bit) & 1) fill(x + sx, y + sy, sw, sh, rgb);
    };
    segment(0, t, 0, w - 2 * t, t);             // a
    segment(1, w - t, t, t, half - t);          // b
    segment(2, w - t, half, t, half - t);       // c
    segment(3, t, h - t, w - 2 * t, t);         // d
    segment(4, 0, half, t, half - t);           // e
    segment(5, 0, t, t, half - t);              // f
    segment(6, t, half - t / 2, w - 2 * t, t);  // g
  }

 private:
  xcb_connection_t* connection_;
  xcb_drawable_t target_;
  xcb_gcontext_t gc_;
};

// "HH:MM:SS.mmm" of the wall clock, local time.
std::string clockText() {
  timespec now{};
  ::clock_gettime(CLOCK_REALTIME, &now);
  tm local{};
  ::localtime_r(&now.tv_sec, &local);
  char text[32];
  std::snprintf(text, sizeof text, "%02d:%02d:%02d.%03ld", local.tm_hour, local.tm_min,
                local.tm_sec, now.tv_nsec / 1000000);
  return text;
}

void drawFrame(Painter& paint, int width, int height, double seconds) {
  // Sliding colour bars as the background, one bar width a second. The shift runs up to
  // a whole cycle of bars, so bars are laid from a cycle left of it to one past the
  // right edge: every pixel of the frame is covered on every frame.
  const int count = static_cast<int>(kBars.size());
  const int barWidth = std::max(1, (width + count - 1) / count);
  const int shift = static_cast<int>(seconds * barWidth) % (barWidth * count);
  for (int i = -count; i <= count; ++i) {
    const int x = i * barWidth + shift;
    if (x + barWidth <= 0 || x >= width) continue;
    paint.fill(x, 0, barWidth, height,
               kBars[static_cast<std::size_t>((i % count + count) % count)]);
  }
  // A square bouncing between the edges.
  const int side = std::max(8, height / 6);
  const auto bounce = [](double position, int range) {
    if (range <= 0) return 0;
    const int p = static_cast<int>(position) % (2 * range);
    return p < range ? p : 2 * range - p;
  };
  paint.fill(bounce(seconds * 420.0, width - side), bounce(seconds * 260.0, height - side), side,
             side, 0xFFFFFF);
  // The clock on a dark plate in the middle.
  const std::string text = clockText();
  const int cellH = std::max(10, height / 6);
  const int cellW = cellH / 2;
  const int gap = std::max(2, cellW / 4);
  const int textWidth = static_cast<int>(text.size()) * (cellW + gap);
  int x = (width - textWidth) / 2;
  const int y = (height - cellH) / 2;
  paint.fill(x - gap * 2, y - gap * 2, textWidth + gap * 3, cellH + gap * 4, 0x101010);
  for (const char c : text) {
    if (c >= '0' && c <= '9') {
      paint.digit(c - '0', x, y, cellW, cellH, 0x40FF40);
    } else if (c == ':') {
      paint.fill(x + cellW / 2 - gap / 2, y + cellH / 4, gap, gap, 0x40FF40);
      paint.fill(x + cellW / 2 - gap / 2, y + 3 * cellH / 4, gap, gap, 0x40FF40);
    } else if (c == '.') {
      paint.fill(x + cellW / 2 - gap / 2, y + cellH - gap, gap, gap, 0x40FF40);
    }
    x += cellW + gap;
  }
}

}  // namespace

int runAnimatedDesktop(const std::string& display, const std::atomic<bool>& stop) {
  int screenNumber = 0;
  const std::unique_ptr<xcb_connection_t, ConnectionCloser> connection(
      xcb_connect(display.c_str(), &screenNumber));
  if (xcb_connection_has_error(connection.get()) != 0) {
    std::cerr << "lumaro-remote: cannot open X display " << display << "\n";
    return 1;
  }
  xcb_connection_t* c = connection.get();
  xcb_screen_iterator_t screens = xcb_setup_roots_iterator(xcb_get_setup(c));
  for (int i = 0; i < screenNumber && screens.rem > 0; ++i) xcb_screen_next(&screens);
  const xcb_screen_t& screen = *screens.data;
  const int width = screen.width_in_pixels;
  const int height = screen.height_in_pixels;

  // Drawn off screen, then copied in one request, so a capture never sees half a frame.
  const xcb_pixmap_t canvas = xcb_generate_id(c);
  xcb_create_pixmap(c, screen.root_depth, canvas, screen.root, static_cast<std::uint16_t>(width),
                    static_cast<std::uint16_t>(height));
  const xcb_gcontext_t gc = xcb_generate_id(c);
  const std::uint32_t include = XCB_SUBWINDOW_MODE_INCLUDE_INFERIORS;
  xcb_create_gc(c, gc, canvas, XCB_GC_SUBWINDOW_MODE, &include);
  Painter paint(c, canvas, gc);

  const auto start = Clock::now();
  auto next = start;
  while (!stop.load()) {
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    drawFrame(paint, width, height, seconds);
    xcb_copy_area(c, canvas, screen.root, gc, 0, 0, 0, 0, static_cast<std::uint16_t>(width),
                  static_cast<std::uint16_t>(height));
    // A round trip per frame keeps requests from piling up in a slow server.
    free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
    if (xcb_connection_has_error(c) != 0) {
      std::cerr << "lumaro-remote: lost X display " << display << "\n";
      return 1;
    }
    next += std::chrono::microseconds(16667);
    const auto now = Clock::now();
    if (next < now) next = now;
    std::this_thread::sleep_until(next);
  }
  xcb_free_gc(c, gc);
  xcb_free_pixmap(c, canvas);
  xcb_flush(c);
  return 0;
}

}  // namespace lumaro::remote::app
