// The update download's progress window, drawn with core X requests on a connection of
// its own, so the updater's thread can run it while the UI thread owns SDL.
#include <xcb/xcb.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <string>

#include "updates/update_dialogs.h"

namespace lumaro::remote {

namespace {

constexpr std::uint16_t kWidth = 420;
constexpr std::uint16_t kHeight = 90;
constexpr std::int16_t kMargin = 16;
constexpr std::int16_t kBarTop = 46;
constexpr std::uint16_t kBarHeight = 22;

xcb_atom_t atom(xcb_connection_t* connection, const char* name) {
  const xcb_intern_atom_cookie_t cookie =
      xcb_intern_atom(connection, 0, static_cast<std::uint16_t>(std::string(name).size()), name);
  xcb_intern_atom_reply_t* reply = xcb_intern_atom_reply(connection, cookie, nullptr);
  xcb_atom_t result = XCB_ATOM_NONE;
  if (reply != nullptr) result = reply->atom;
  std::free(reply);
  return result;
}

class XcbDownloadProgress : public DownloadProgress {
 public:
  XcbDownloadProgress(xcb_connection_t* connection, const std::string& heading)
      : connection_(connection), heading_(heading) {
    xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(connection_)).data;
    // A 24-bit true-colour screen takes the pixel as 0xRRGGBB; others get black and white.
    const bool trueColour = screen->root_depth == 24;
    background_ = screen->white_pixel;
    bar_ = trueColour ? 0x2f6fcf : screen->black_pixel;
    frame_ = trueColour ? 0x808080 : screen->black_pixel;
    text_ = screen->black_pixel;

    window_ = xcb_generate_id(connection_);
    const std::uint32_t values[] = {background_, XCB_EVENT_MASK_EXPOSURE};
    xcb_create_window(connection_, XCB_COPY_FROM_PARENT, window_, screen->root, 0, 0, kWidth,
                      kHeight, 0, XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual,
                      XCB_CW_BACK_PIXEL | XCB_CW_EVENT_MASK, values);
    // Closing the window (the window manager's close button) asks us, not the server,
    // to end it: that is the cancel.
    protocols_ = atom(connection_, "WM_PROTOCOLS");
    deleteWindow_ = atom(connection_, "WM_DELETE_WINDOW");
    utf8_ = atom(connection_, "UTF8_STRING");
    netWmName_ = atom(connection_, "_NET_WM_NAME");
    xcb_change_property(connection_, XCB_PROP_MODE_REPLACE, window_, protocols_, XCB_ATOM_ATOM, 32,
                        1, &deleteWindow_);
    font_ = xcb_generate_id(connection_);
    // The server's built-in font; without it the title still carries the percentage.
    const xcb_void_cookie_t opened = xcb_open_font_checked(connection_, font_, 5, "fixed");
    if (xcb_generic_error_t* error = xcb_request_check(connection_, opened)) {
      std::free(error);
      font_ = 0;
    }
    gc_ = xcb_generate_id(connection_);
    const std::uint32_t gcValues[] = {text_, background_, font_};
    std::uint32_t gcMask = XCB_GC_FOREGROUND | XCB_GC_BACKGROUND;
    if (font_ != 0) gcMask |= XCB_GC_FONT;
    xcb_create_gc(connection_, gc_, window_, gcMask, gcValues);
    setTitle();
    xcb_map_window(connection_, window_);
    xcb_flush(connection_);
  }

  ~XcbDownloadProgress() override {
    if (font_ != 0) xcb_close_font(connection_, font_);
    xcb_free_gc(connection_, gc_);
    xcb_destroy_window(connection_, window_);
    xcb_flush(connection_);
    xcb_disconnect(connection_);
  }

  XcbDownloadProgress(const XcbDownloadProgress&) = delete;
  XcbDownloadProgress& operator=(const XcbDownloadProgress&) = delete;

  bool update(std::uint64_t received, std::uint64_t total) override {
    const int percent =
        total == 0 ? 0 : static_cast<int>(std::min<std::uint64_t>(received, total) * 100 / total);
    bool redraw = percent != percent_;
    if (redraw) {
      percent_ = percent;
      setTitle();
    }
    while (xcb_generic_event_t* event = xcb_poll_for_event(connection_)) {
      const std::uint8_t type = event->response_type & 0x7f;
      if (type == XCB_EXPOSE) redraw = true;
      if (type == XCB_CLIENT_MESSAGE) {
        const auto* message = reinterpret_cast<xcb_client_message_event_t*>(event);
        if (message->type == protocols_ && message->data.data32[0] == deleteWindow_) {
          closed_ = true;
        }
      }
      std::free(event);
    }
    // A lost display ends the window, not the download.
    if (xcb_connection_has_error(connection_) != 0) return !closed_;
    if (redraw) draw();
    return !closed_;
  }

 private:
  void setTitle() {
    const std::string title =
        "Downloading " + heading_ + " (" + std::to_string(percent_ < 0 ? 0 : percent_) + "%)";
    const auto size = static_cast<std::uint32_t>(title.size());
    xcb_change_property(connection_, XCB_PROP_MODE_REPLACE, window_, netWmName_, utf8_, 8, size,
                        title.data());
    xcb_change_property(connection_, XCB_PROP_MODE_REPLACE, window_, XCB_ATOM_WM_NAME,
                        XCB_ATOM_STRING, 8, size, title.data());
  }

  void fill(std::uint32_t pixel, const xcb_rectangle_t& rectangle) {
    xcb_change_gc(connection_, gc_, XCB_GC_FOREGROUND, &pixel);
    xcb_poly_fill_rectangle(connection_, window_, gc_, 1, &rectangle);
  }

  void draw() {
    const int percent = percent_ < 0 ? 0 : percent_;
    constexpr auto barWidth = static_cast<std::uint16_t>(kWidth - 2 * kMargin);
    xcb_clear_area(connection_, 0, window_, 0, 0, kWidth, kHeight);
    fill(frame_, {kMargin, kBarTop, barWidth, kBarHeight});
    fill(background_,
         {static_cast<std::int16_t>(kMargin + 1), static_cast<std::int16_t>(kBarTop + 1),
          static_cast<std::uint16_t>(barWidth - 2), static_cast<std::uint16_t>(kBarHeight - 2)});
    const auto done = static_cast<std::uint16_t>((barWidth - 2) * percent / 100);
    if (done > 0) {
      fill(bar_, {static_cast<std::int16_t>(kMargin + 1), static_cast<std::int16_t>(kBarTop + 1),
                  done, static_cast<std::uint16_t>(kBarHeight - 2)});
    }
    if (font_ != 0) {
      xcb_change_gc(connection_, gc_, XCB_GC_FOREGROUND, &text_);
      const std::string text = "Downloading " + heading_ + "... " + std::to_string(percent) + "%";
      xcb_image_text_8(connection_,
                       static_cast<std::uint8_t>(std::min<std::size_t>(text.size(), 255)), window_,
                       gc_, kMargin, 30, text.c_str());
    }
    xcb_flush(connection_);
  }

  xcb_connection_t* const connection_;
  const std::string heading_;
  xcb_window_t window_ = 0;
  xcb_gcontext_t gc_ = 0;
  xcb_font_t font_ = 0;
  xcb_atom_t protocols_ = XCB_ATOM_NONE;
  xcb_atom_t deleteWindow_ = XCB_ATOM_NONE;
  xcb_atom_t utf8_ = XCB_ATOM_NONE;
  xcb_atom_t netWmName_ = XCB_ATOM_NONE;
  std::uint32_t background_ = 0;
  std::uint32_t bar_ = 0;
  std::uint32_t frame_ = 0;
  std::uint32_t text_ = 0;
  int percent_ = -1;
  bool closed_ = false;
};

}  // namespace

std::unique_ptr<DownloadProgress> makeDownloadProgressWindow(const std::string& heading) {
  xcb_connection_t* connection = xcb_connect(nullptr, nullptr);
  if (xcb_connection_has_error(connection) != 0) {
    xcb_disconnect(connection);
    return nullptr;
  }
  return std::make_unique<XcbDownloadProgress>(connection, heading);
}

}  // namespace lumaro::remote
