// The Host-mode check of the display and the screen saver hold, over xcb.

#include <xcb/screensaver.h>

#include <cstdlib>
#include <memory>
#include <stdexcept>
#include <string>

#include "desktop/host_display.h"
#include "desktop/linux/x11_connection.h"
#include "desktop/screen_saver_hold.h"

namespace lumaro::remote {

namespace {

constexpr const char* kNoDisplay = "Host mode needs an X display: ";

class X11ScreenSaverHold final : public ScreenSaverHold {
 public:
  X11ScreenSaverHold() {
    connection_ = platform::X11Connection::open();
    if (!connection_) return;
    try {
      // Suspend needs version 1.1 of the extension; an older server answers with an
      // error, and the hold then does nothing.
      if (connection_->extension(xcb_screensaver_id) == nullptr) return;
      connection_->check(xcb_screensaver_suspend_checked, 1u);
      suspended_ = true;
    } catch (const std::exception&) {
      // Not suspended: the session runs as it would without the hold.
    }
  }

  ~X11ScreenSaverHold() override {
    // Closing the connection would end the suspension as well; saying so first makes
    // the saver's timer run again before the server notices the closed socket.
    if (suspended_) connection_->release(xcb_screensaver_suspend, 0u);
  }

 private:
  std::unique_ptr<platform::X11Connection> connection_;
  bool suspended_ = false;
};

}  // namespace

void checkHostDisplay() {
  const char* display = std::getenv("DISPLAY");
  if (display == nullptr || *display == '\0') {
    throw std::runtime_error(std::string(kNoDisplay) + "DISPLAY is not set");
  }
  const std::string name = display;
  const auto connection = platform::X11Connection::open();
  bool usable = static_cast<bool>(connection);
  if (usable) {
    try {
      // One round trip: a server that accepted the connection also answers.
      connection->reply(xcb_get_input_focus, xcb_get_input_focus_reply);
    } catch (const std::exception&) {
      usable = false;
    }
  }
  if (!usable) throw std::runtime_error(kNoDisplay + ("cannot connect to DISPLAY=" + name));
}

std::unique_ptr<ScreenSaverHold> holdScreenSaver() {
  return std::make_unique<X11ScreenSaverHold>();
}

}  // namespace lumaro::remote
