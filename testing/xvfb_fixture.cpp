/*
 * Starts a private Xvfb child process, reads its display number from its output, connects to it,
 * and points $DISPLAY at it. The other methods drive that server through the fixture's own Xlib
 * connection and call XSync, so their effects have reached the server before they return. The
 * constructor works in order: parse the output, connect with retries, then change the environment.
 * The destructor reverses it: it closes the connection, restores DISPLAY, then kills the server.
 * killServer() leaves connection_ null, which the destructor checks.
 */
#include "testing/xvfb_fixture.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/extensions/Xrandr.h>
#include <X11/extensions/scrnsaver.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <stdexcept>

namespace lumaro::remote::testing {

namespace {

constexpr auto kStartDeadline = std::chrono::seconds(10);

// The display number Xvfb wrote on its own line (stdout; -displayfd 1).
std::optional<std::string> displayNumber(const std::string& output) {
  // Only a digits-only line that ends with a newline counts. A line at end of input fails the eof
  // test, so a partly written "1" of "12" is not taken. For example, "12\n" gives "12", while "12"
  // gives nothing yet.
  std::istringstream lines(output);
  std::string line;
  while (std::getline(lines, line)) {
    if (!line.empty() && line.find_first_not_of("0123456789") == std::string::npos &&
        !lines.eof()) {
      return line;
    }
  }
  return std::nullopt;
}

}  // namespace

bool XvfbFixture::available() {
  const char* path = std::getenv("PATH");
  // Empty PATH entries are skipped. The error_code overload makes an unreadable directory count as
  // absent instead of throwing.
  std::istringstream dirs(path != nullptr ? path : "/usr/bin:/bin");
  std::string dir;
  while (std::getline(dirs, dir, ':')) {
    std::error_code ec;
    if (!dir.empty() && std::filesystem::exists(std::filesystem::path(dir) / "Xvfb", ec)) {
      return true;
    }
  }
  return false;
}

XvfbFixture::XvfbFixture(std::uint32_t width, std::uint32_t height) {
  // For example, 1920 by 1080 gives "1920x1080x24".
  const std::string screen = std::to_string(width) + "x" + std::to_string(height) + "x24";
  // -noreset: the last client leaving must not wipe the root window or resources.
  // -br: a black root window instead of the stipple, so content is known.
  server_ = std::make_unique<ChildProcess>(std::vector<std::string>{
      "Xvfb", "-displayfd", "1", "-screen", "0", screen, "-nolisten", "tcp", "-noreset", "-br"});
  const auto deadline = std::chrono::steady_clock::now() + kStartDeadline;
  std::optional<std::string> number;
  // Each round fails at once if the deadline passed or the server has already exited, and puts the
  // server's output in the message.
  while (!(number = displayNumber(server_->output()))) {
    if (std::chrono::steady_clock::now() > deadline ||
        server_->waitExit(std::chrono::milliseconds(0))) {
      throw std::runtime_error("Xvfb did not start: " + server_->output());
    }
    server_->waitForOutput("\x01", std::chrono::milliseconds(50));  // reads while waiting
  }
  name_ = ":" + *number;
  // The number is written once the server listens; connect with a deadline anyway.
  while ((connection_ = XOpenDisplay(name_.c_str())) == nullptr) {
    // This shares the deadline with the first phase, so starting and connecting together are
    // bounded by kStartDeadline.
    if (std::chrono::steady_clock::now() > deadline) {
      throw std::runtime_error("Cannot connect to Xvfb " + name_);
    }
    server_->waitForOutput("\x01", std::chrono::milliseconds(20));  // paces the retries
  }
  // The environment changes only after a successful connect, so a constructor that throws leaves
  // DISPLAY as it was.
  if (const char* current = std::getenv("DISPLAY")) previousDisplay_ = current;
  ::setenv("DISPLAY", name_.c_str(), 1);
}

XvfbFixture::~XvfbFixture() {
  if (connection_ != nullptr) XCloseDisplay(connection_);
  if (previousDisplay_) {
    ::setenv("DISPLAY", previousDisplay_->c_str(), 1);
  } else {
    ::unsetenv("DISPLAY");
  }
  server_.reset();  // kills and reaps the server
}

void XvfbFixture::fillRect(int x, int y, std::uint32_t width, std::uint32_t height,
                           std::uint32_t rgb) {
  const Window root = DefaultRootWindow(connection_);
  // The GC is created and freed on each call. IncludeInferiors makes the fill cover child windows
  // too, such as an XInputRecorder window mapped over the root.
  GC gc = XCreateGC(connection_, root, 0, nullptr);
  XSetForeground(connection_, gc, rgb);
  XSetSubwindowMode(connection_, gc, IncludeInferiors);
  XFillRectangle(connection_, root, gc, x, y, width, height);
  XFreeGC(connection_, gc);
  XSync(connection_, False);
}

void XvfbFixture::setResources(const std::string& text) {
  // PropModeReplace swaps out the whole property. The length is text.size() in 8-bit units,
  // without the terminating NUL.
  XChangeProperty(connection_, DefaultRootWindow(connection_), XA_RESOURCE_MANAGER, XA_STRING, 8,
                  PropModeReplace, reinterpret_cast<const unsigned char*>(text.c_str()),
                  static_cast<int>(text.size()));
  XSync(connection_, False);
}

void XvfbFixture::killServer() {
  if (connection_ != nullptr) XCloseDisplay(connection_);
  connection_ = nullptr;
  server_->kill();
}

bool XvfbFixture::rotateOutput(unsigned degrees) {
  // Any other angle, for example 45, requests RR_Rotate_0.
  const Rotation wanted = degrees == 90    ? RR_Rotate_90
                          : degrees == 180 ? RR_Rotate_180
                          : degrees == 270 ? RR_Rotate_270
                                           : RR_Rotate_0;
  const Window root = DefaultRootWindow(connection_);
  XRRScreenConfiguration* config = XRRGetScreenInfo(connection_, root);
  if (config == nullptr) return false;
  Rotation current = 0;
  // The current size is kept, so only the rotation changes.
  const SizeID size = XRRConfigCurrentConfiguration(config, &current);
  const Rotation offered = XRRConfigRotations(config, &current);
  bool done = false;
  // A rotation the server does not offer returns false without sending a request.
  if ((offered & wanted) != 0) {
    done = XRRSetScreenConfig(connection_, config, root, size, wanted, CurrentTime) == Success;
  }
  XRRFreeScreenConfigInfo(config);
  XSync(connection_, False);
  return done;
}

void XvfbFixture::setScreenSaverActive(bool active) {
  if (active) {
    // Blank rather than show a pattern, as a locker does; a non-zero time-out so
    // the server treats the saver as enabled.
    XSetScreenSaver(connection_, 600, 600, PreferBlanking, AllowExposures);
  }
  // ScreenSaverReset turns an active saver off and restarts its timer.
  XForceScreenSaver(connection_, active ? ScreenSaverActive : ScreenSaverReset);
  XSync(connection_, False);
}

void XvfbFixture::setScreenSaverTimeout(int seconds) {
  XSetScreenSaver(connection_, seconds, 0, PreferBlanking, AllowExposures);
  // A one-pixel XTest move counts as input, which resets the server's idle time so counting starts
  // now.
  XTestFakeRelativeMotionEvent(connection_, 1, 1, CurrentTime);
  XSync(connection_, False);
}

XvfbFixture::ScreenSaverState XvfbFixture::screenSaverState() {
  XScreenSaverInfo* info = XScreenSaverAllocInfo();
  if (info == nullptr) throw std::runtime_error("XScreenSaverAllocInfo");
  const Status ok = XScreenSaverQueryInfo(connection_, DefaultRootWindow(connection_), info);
  ScreenSaverState state{info->state == ScreenSaverOn, info->idle};
  // The info is freed before a failure is thrown, so nothing leaks on either path.
  XFree(info);
  if (ok == 0) throw std::runtime_error("XScreenSaverQueryInfo");
  return state;
}

}  // namespace lumaro::remote::testing
