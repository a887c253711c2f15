#include "desktop/linux/x11_input_desktop.h"

#include <memory>
#include <stdexcept>

#include "desktop/input_desktop.h"
#include "desktop/linux/x11_display.h"

namespace lumaro::remote {

namespace platform {

void InputDesktopCheck::begin(X11Connection& connection) {
  // An earlier query whose check was cut short by an error is not read now.
  if (saverQuery_ && *saverQuery_) connection.discardReply(saverQuery_->value().sequence);
  saverQuery_.reset();
  saverQuery_ = askScreenSaver(connection);
}

void InputDesktopCheck::finish(X11Connection& connection) {
  if (!saverQuery_) begin(connection);
  const ScreenSaverQuery query = *saverQuery_;
  saverQuery_.reset();
  try {
    // The saver's state itself is no lock: it turns on after the server's idle time
    // while a Viewer only watches (the Host holds it off during a session), and real
    // lockers say so through the login session. The answer still proves the display
    // is there and answering.
    screenSaverOn(connection, query);
  } catch (const X11RequestError&) {
    throw std::runtime_error("Desktop unavailable/locked; stop video session");
  }
  const auto now = std::chrono::steady_clock::now();
  if (now < nextSessionRead_) return;
  if (!session_) session_ = openSessionLock();
  nextSessionRead_ = now + kSessionReadInterval;
  if (session_->locked()) {
    // Read again on the next check: a locked answer is never reused.
    nextSessionRead_ = {};
    throw std::runtime_error("Secure or alternate desktop; stop video session");
  }
}

namespace {

constexpr const char* kUnavailableText = "Desktop unavailable/locked; stop video session";

// The check on a connection of its own, kept between checks like the session lock's
// read interval, and opened again after it was lost.
class X11InputDesktop final : public InputDesktop {
 public:
  void check() override {
    if (!connection_ || connection_->lost()) {
      connection_.reset();
      connection_ = X11Connection::open();
      if (!connection_) throw std::runtime_error(kUnavailableText);
    }
    try {
      check_.check(*connection_);
    } catch (const X11ConnectionLost&) {
      throw std::runtime_error(kUnavailableText);
    }
  }

 private:
  std::unique_ptr<X11Connection> connection_;
  InputDesktopCheck check_;
};

}  // namespace

}  // namespace platform

std::unique_ptr<InputDesktop> openInputDesktop() {
  return std::make_unique<platform::X11InputDesktop>();
}

}  // namespace lumaro::remote
