#include "video/host/linux/x11_input_desktop.h"

#include <memory>
#include <stdexcept>

#include "video/host/input_desktop.h"
#include "video/host/linux/x11_display.h"

namespace lumaro::remote {

namespace platform {

void InputDesktopCheck::check(X11Connection& connection) {
  bool saver = false;
  try {
    saver = screenSaverActive(connection);
  } catch (const X11RequestError&) {
    throw std::runtime_error("Desktop unavailable/locked; stop video session");
  }
  if (saver) throw std::runtime_error("Secure or alternate desktop; stop video session");
  const auto now = std::chrono::steady_clock::now();
  if (now < nextSessionRead_) return;
  if (!session_) session_.emplace();
  nextSessionRead_ = now + kSessionReadInterval;
  if (session_->locked()) {
    // Read again on the next check: a locked answer is never reused.
    nextSessionRead_ = {};
    throw std::runtime_error("Secure or alternate desktop; stop video session");
  }
}

}  // namespace platform

void checkInputDesktop() {
  const auto connection = platform::X11Connection::open();
  if (!connection) throw std::runtime_error("Desktop unavailable/locked; stop video session");
  try {
    platform::InputDesktopCheck().check(*connection);
  } catch (const platform::X11ConnectionLost&) {
    throw std::runtime_error("Desktop unavailable/locked; stop video session");
  }
}

}  // namespace lumaro::remote
