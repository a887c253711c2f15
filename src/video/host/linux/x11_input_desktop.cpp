/*
 * Decides whether the X desktop may be captured. begin sends a screen-saver query and finish reads
 * its answer, so the round trip can overlap other work; finish refuses while the saver is on and,
 * no more often than kSessionReadInterval, reads the login session and refuses while it is locked.
 * checkInputDesktop runs one check on a fresh connection and maps a lost connection to the
 * unavailable text.
 */
#include "video/host/linux/x11_input_desktop.h"

#include <memory>
#include <stdexcept>

#include "video/host/input_desktop.h"
#include "video/host/linux/x11_display.h"

namespace lumaro::remote {

namespace platform {

void InputDesktopCheck::begin(X11Connection& connection) {
  // An earlier query whose check was cut short by an error is not read now.
  if (saverQuery_ && *saverQuery_) connection.discardReply(saverQuery_->value().sequence);
  saverQuery_.reset();
  // At most one query is outstanding; a new begin replaces an unread one.
  saverQuery_ = askScreenSaver(connection);
}

void InputDesktopCheck::finish(X11Connection& connection) {
  // finish without a preceding begin sends the query itself and then waits for it.
  if (!saverQuery_) begin(connection);
  const ScreenSaverQuery query = *saverQuery_;
  saverQuery_.reset();
  bool saver = false;
  try {
    saver = screenSaverOn(connection, query);
  } catch (const X11RequestError&) {
    throw std::runtime_error("Desktop unavailable/locked; stop video session");
  }
  if (saver) throw std::runtime_error("Secure or alternate desktop; stop video session");
  const auto now = std::chrono::steady_clock::now();
  // Between session reads, the last unlocked answer stands.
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
