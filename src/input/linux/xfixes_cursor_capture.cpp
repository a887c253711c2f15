#include <xcb/xcb.h>
#include <xcb/xfixes.h>

#include <memory>
#include <optional>

#include "desktop/linux/x11_connection.h"
#include "input/cursor_capture.h"

namespace lumaro::remote {
namespace platform {
namespace {

class XFixesCursorCapture final : public CursorCapture {
 public:
  std::optional<CursorImage> capture() override {
    try {
      X11Connection* x = connection();
      if (x == nullptr) return std::nullopt;
      const auto reply = x->reply(xcb_xfixes_get_cursor_image, xcb_xfixes_get_cursor_image_reply);
      const std::uint32_t* argb = xcb_xfixes_get_cursor_image_cursor_image(reply.get());
      const int count = xcb_xfixes_get_cursor_image_cursor_image_length(reply.get());
      return cursorFromPremultipliedArgb(reply->width, reply->height, reply->xhot, reply->yhot,
                                         {argb, static_cast<std::size_t>(count < 0 ? 0 : count)});
    } catch (const X11ConnectionLost&) {
      connection_.reset();
    } catch (const X11RequestError&) {
      // A server that refuses the request has no cursor to give this time.
    }
    return std::nullopt;
  }

 private:
  // The open connection, opened now when there is none; null when the display cannot be
  // reached or lacks XFixes. Raises X11ConnectionLost.
  X11Connection* connection() {
    if (connection_ && !connection_->lost()) return connection_.get();
    connection_.reset();
    auto opened = X11Connection::open();
    if (!opened || opened->extension(xcb_xfixes_id) == nullptr) return nullptr;
    // Every XFixes client announces its version before any other XFixes request;
    // GetCursorImage needs version 1.
    opened->reply(xcb_xfixes_query_version, xcb_xfixes_query_version_reply, 1, 0);
    connection_ = std::move(opened);
    return connection_.get();
  }

  std::unique_ptr<X11Connection> connection_;
};

}  // namespace
}  // namespace platform

std::unique_ptr<CursorCapture> openCursorCapture() {
  return std::make_unique<platform::XFixesCursorCapture>();
}

}  // namespace lumaro::remote
