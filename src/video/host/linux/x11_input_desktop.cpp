#include <X11/Xlib.h>
#include <X11/extensions/scrnsaver.h>

#include <memory>
#include <stdexcept>

#include "video/host/input_desktop.h"
#include "video/host/linux/x11_display.h"

namespace lumaro::remote {

namespace platform {

void checkInputDesktopOn(Display* display) {
  int eventBase = 0, errorBase = 0;
  // Without the extension the server cannot blank or lock through it; the
  // desktop is then the normal one.
  if (!XScreenSaverQueryExtension(display, &eventBase, &errorBase)) return;
  std::unique_ptr<XScreenSaverInfo, int (*)(void*)> info(XScreenSaverAllocInfo(), XFree);
  if (!info) throw std::runtime_error("Desktop unavailable/locked; stop video session");
  if (!XScreenSaverQueryInfo(display, DefaultRootWindow(display), info.get())) {
    throw std::runtime_error("Desktop unavailable/locked; stop video session");
  }
  if (info->state == ScreenSaverOn) {
    throw std::runtime_error("Secure or alternate desktop; stop video session");
  }
}

}  // namespace platform

void checkInputDesktop() {
  const auto connection = platform::X11Connection::open();
  if (!connection) throw std::runtime_error("Desktop unavailable/locked; stop video session");
  platform::checkInputDesktopOn(connection->get());
}

}  // namespace lumaro::remote
