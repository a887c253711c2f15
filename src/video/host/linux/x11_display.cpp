/*
 * Opens X connections whose server loss marks the connection instead of ending the process, traps
 * X protocol errors per thread, and reads the primary output's geometry and the Xft.dpi scale to
 * compute the native display resolution. One process-wide error handler is installed on the first
 * open; it records an error into the innermost live trap on the calling thread and otherwise
 * passes it to the handler that was installed before it. Traps nest: each saves the outer trap's
 * slot and restores it when destroyed. nativeDisplayResolution ties these together on a fresh
 * connection and refuses results from a connection that was lost.
 */
#include "video/host/linux/x11_display.h"

#include <X11/Xlib.h>
#include <X11/extensions/Xrandr.h>

#include <cmath>
#include <cstdlib>
#include <mutex>
#include <stdexcept>
#include <string_view>

#include "video/host/display_resolution.h"

namespace lumaro::remote::platform {

namespace {

// Points at the code_ of the innermost live X11ErrorTrap on this thread; null means no trap, so
// errors go to previousErrorHandler.
thread_local int* activeTrapCode = nullptr;
// Whatever handler was installed before trapHandler, so errors outside any trap still reach it,
// such as those of another library's connection.
XErrorHandler previousErrorHandler = nullptr;
std::once_flag installOnce;

// Only the first error inside a trap is kept: BadMatch followed by BadValue leaves BadMatch.
// Outside a trap with no earlier handler, the error is dropped.
int trapHandler(Display* display, XErrorEvent* event) {
  if (activeTrapCode != nullptr) {
    if (*activeTrapCode == 0) *activeTrapCode = event->error_code;
    return 0;
  }
  return previousErrorHandler != nullptr ? previousErrorHandler(display, event) : 0;
}

int ioErrorHandler(Display*) { return 0; }

// Deleter that binds an XRandR free function; the null check keeps an empty pointer from ever
// reaching it.
template <typename T, auto Free>
struct XFreer {
  void operator()(T* p) const {
    if (p) Free(p);
  }
};
using ScreenResources =
    std::unique_ptr<XRRScreenResources, XFreer<XRRScreenResources, XRRFreeScreenResources>>;
using OutputInfo = std::unique_ptr<XRROutputInfo, XFreer<XRROutputInfo, XRRFreeOutputInfo>>;
using CrtcInfo = std::unique_ptr<XRRCrtcInfo, XFreer<XRRCrtcInfo, XRRFreeCrtcInfo>>;

// Yields nothing for a disconnected output, one without a CRTC, or a CRTC with no mode or a zero
// size. The mode size is found by scanning res->modes; if the id is absent, modeWidth and
// modeHeight stay 0, and if it appears twice the last match wins.
std::optional<PrimaryOutput> outputGeometry(Display* display, XRRScreenResources* res,
                                            RROutput output) {
  OutputInfo info(XRRGetOutputInfo(display, res, output));
  if (!info || info->connection != RR_Connected || info->crtc == 0) return std::nullopt;
  CrtcInfo crtc(XRRGetCrtcInfo(display, res, info->crtc));
  if (!crtc || crtc->mode == 0 || crtc->width == 0 || crtc->height == 0) return std::nullopt;
  PrimaryOutput out;
  out.x = crtc->x;
  out.y = crtc->y;
  out.width = crtc->width;
  out.height = crtc->height;
  out.rotation = crtc->rotation;
  for (int i = 0; i < res->nmode; ++i) {
    if (res->modes[i].id == crtc->mode) {
      out.modeWidth = res->modes[i].width;
      out.modeHeight = res->modes[i].height;
    }
  }
  return out;
}

}  // namespace

std::unique_ptr<X11Connection> X11Connection::open() {
  // call_once keeps a second open from saving trapHandler itself as the previous handler, which
  // would make trapHandler call itself for errors outside a trap.
  std::call_once(installOnce, [] {
    previousErrorHandler = XSetErrorHandler(trapHandler);
    // Xlib's default I/O error handler ends the process. Returning instead hands
    // the decision to each connection's exit handler: ours marks the connection
    // lost; connections opened elsewhere keep Xlib's default exit.
    XSetIOErrorHandler(ioErrorHandler);
  });
  // Null selects $DISPLAY.
  Display* d = XOpenDisplay(nullptr);
  if (d == nullptr) return nullptr;
  return std::unique_ptr<X11Connection>(new X11Connection(d));
}

X11Connection::X11Connection(Display* display) : display_(display) {
  // this is the user data handed to markLost, so the object must outlive the Display; the
  // destructor closes the display first.
  XSetIOErrorExitHandler(display_, &X11Connection::markLost, this);
}

// Closes the display even when it was marked lost.
X11Connection::~X11Connection() { XCloseDisplay(display_); }

void X11Connection::markLost(Display*, void* self) {
  static_cast<X11Connection*>(self)->lost_ = true;
}

// The outer trap's slot is saved before this trap takes over. With settle, errors still pending
// from earlier requests are delivered to the outer trap or handler first.
X11ErrorTrap::X11ErrorTrap(Display* display, bool settle)
    : display_(display), settle_(settle), previous_(activeTrapCode) {
  if (settle_) XSync(display_, False);  // errors of earlier requests are not ours
  activeTrapCode = &code_;
}

X11ErrorTrap::~X11ErrorTrap() {
  // The final sync delivers errors of requests made inside the trap while it is still active;
  // without settle, late errors fall to whatever trap or handler comes next.
  if (settle_) XSync(display_, False);
  activeTrapCode = previous_;
}

int X11ErrorTrap::sync() {
  // XSync waits until the server has answered every request sent so far, so each of their errors
  // has reached the handler.
  XSync(display_, False);
  return code_;
}

// Without RandR, the whole default screen at the origin with rotation 0. With RandR, the primary
// output is tried first, then the outputs in list order; the trap's code is not read, so a failed
// request counts only through the reply it leaves null.
std::optional<PrimaryOutput> queryPrimaryOutput(Display* display) {
  const Window root = DefaultRootWindow(display);
  int eventBase = 0, errorBase = 0;
  if (!XRRQueryExtension(display, &eventBase, &errorBase)) {
    const int screen = DefaultScreen(display);
    PrimaryOutput whole;
    whole.width = static_cast<std::uint32_t>(DisplayWidth(display, screen));
    whole.height = static_cast<std::uint32_t>(DisplayHeight(display, screen));
    whole.modeWidth = whole.width;
    whole.modeHeight = whole.height;
    return whole;
  }
  X11ErrorTrap trap(display);
  ScreenResources res(XRRGetScreenResourcesCurrent(display, root));
  if (!res) return std::nullopt;
  const RROutput primary = XRRGetOutputPrimary(display, root);
  if (primary != 0) {
    if (auto out = outputGeometry(display, res.get(), primary)) return out;
  }
  for (int i = 0; i < res->noutput; ++i) {
    if (auto out = outputGeometry(display, res.get(), res->outputs[i])) return out;
  }
  return std::nullopt;
}

std::uint32_t scalePercent(Display* display) {
  // Parses the resource string line by line; only the first line starting exactly with "Xft.dpi:"
  // counts.
  const char* resources = XResourceManagerString(display);
  if (resources == nullptr) return 100;
  std::string_view rest(resources);
  constexpr std::string_view key = "Xft.dpi:";
  while (!rest.empty()) {
    const auto end = rest.find('\n');
    std::string_view line = rest.substr(0, end);
    rest = end == std::string_view::npos ? std::string_view{} : rest.substr(end + 1);
    if (line.substr(0, key.size()) != key) continue;
    const std::string value(line.substr(key.size()));
    char* parsed = nullptr;
    // strtod skips leading whitespace: "Xft.dpi:\t144" gives 144, so 144 / 96 * 100 = 150.
    const double dpi = std::strtod(value.c_str(), &parsed);
    if (parsed == value.c_str() || !std::isfinite(dpi) || dpi <= 0) return 0;
    // The 1e6 cap keeps the result within uint32: 1e6 / 96 * 100 rounds to 1041667.
    return static_cast<std::uint32_t>(std::lround(std::min(dpi, 1e6) / 96.0 * 100.0));
  }
  return 100;
}

}  // namespace lumaro::remote::platform

namespace lumaro::remote {

DisplayResolution nativeDisplayResolution() {
  // A new connection per call, so nothing is shared with capture's connection.
  const auto connection = platform::X11Connection::open();
  if (!connection) throw std::runtime_error("Cannot query native display geometry");
  const auto output = platform::queryPrimaryOutput(connection->get());
  // A result from a connection lost during the query is discarded even if one came back.
  if (!output || connection->lost()) throw std::runtime_error("Primary display scale unavailable");
  return displayResolutionFromPixels(output->width, output->height,
                                     platform::scalePercent(connection->get()));
}

}  // namespace lumaro::remote
