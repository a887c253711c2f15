// DesktopCapture over X11: the primary RandR output's rectangle of the root
// window read through MIT-SHM, XDamage to skip reads when nothing changed.
// The X server composes the root window already rotated, so the image is taken
// as it stands (rotation copy with 0); the output's rotation is still read and
// checked against its mode to catch geometry changing under us.

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>
#include <X11/extensions/Xdamage.h>
#include <X11/extensions/Xfixes.h>
#include <X11/extensions/Xrandr.h>
#include <poll.h>
#include <sys/ipc.h>
#include <sys/shm.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <stdexcept>
#include <string>

#include "video/host/desktop_capture.h"
#include "video/host/linux/x11_display.h"
#include "video/host/rotation_copy.h"

namespace lumaro::remote {

namespace {

[[noreturn]] void fail(const std::string& step, const std::string& detail) {
  throw std::runtime_error(step + " failed (" + detail + ")");
}

[[noreturn]] void formatChanged() {
  throw std::runtime_error("Desktop format/size changed; stop video session");
}

std::uint32_t rotationCode(std::uint16_t randrRotation) {
  switch (randrRotation) {
    case RR_Rotate_0:
      return 0;
    case RR_Rotate_90:
      return 1;
    case RR_Rotate_180:
      return 2;
    case RR_Rotate_270:
      return 3;
    default:  // reflections and combinations
      throw std::runtime_error("Unsupported output rotation");
  }
}

bool sameGeometry(const platform::PrimaryOutput& a, const platform::PrimaryOutput& b) {
  return a.x == b.x && a.y == b.y && a.width == b.width && a.height == b.height &&
         a.rotation == b.rotation;
}

// The X11 capture: all of its state lives in Impl so that a step raising in
// start() leaves a fully built object for the destructor to release.
class X11DesktopCapture final : public DesktopCapture {
 public:
  X11DesktopCapture();
  ~X11DesktopCapture() override;
  X11DesktopCapture(const X11DesktopCapture&) = delete;
  X11DesktopCapture& operator=(const X11DesktopCapture&) = delete;

  VideoSize desktopSize() const override;
  std::optional<DesktopImage> acquire(std::stop_token stop,
                                      std::chrono::milliseconds maxWait) override;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace

struct X11DesktopCapture::Impl {
  std::unique_ptr<platform::X11Connection> connection;
  Display* display = nullptr;
  Window root = 0;
  platform::PrimaryOutput output;
  int damageEventBase = 0;
  int randrEventBase = -1;
  Damage damage = 0;
  XserverRegion damageParts = 0;
  XShmSegmentInfo shm{};
  XImage* image = nullptr;
  bool shmAttached = false;
  bool shmIdOwned = false;  // created and not yet marked for removal
  bool delivered = false;
  bool changed = false;

  Impl() = default;
  ~Impl();
  Impl(const Impl&) = delete;
  Impl& operator=(const Impl&) = delete;
  // Everything that can fail happens here, on a fully built Impl, so its
  // destructor releases whatever was created when a step raises.
  void start();
  void drainEvents();
  void waitForChange(const std::stop_token& stop, std::chrono::milliseconds wait);
  void checkConnection() const;
};

void X11DesktopCapture::Impl::start() {
  connection = platform::X11Connection::open();
  if (!connection) throw std::runtime_error("Desktop unavailable/locked; stop video session");
  display = connection->get();
  root = DefaultRootWindow(display);
  platform::checkInputDesktopOn(display);

  int major = 0, minor = 0, errorBase = 0, eventBase = 0;
  Bool sharedPixmaps = False;
  if (!XShmQueryVersion(display, &major, &minor, &sharedPixmaps)) {
    fail("Desktop duplication output", "MIT-SHM unavailable");
  }
  if (!XFixesQueryExtension(display, &eventBase, &errorBase) ||
      !XFixesQueryVersion(display, &major, &minor) || major < 2) {
    fail("Desktop duplication output", "XFIXES 2 unavailable");
  }
  if (!XDamageQueryExtension(display, &damageEventBase, &errorBase)) {
    fail("Desktop duplication output", "DAMAGE unavailable");
  }

  const auto primary = platform::queryPrimaryOutput(display);
  if (!primary) throw std::runtime_error("Primary display not available for Desktop Duplication");
  output = *primary;
  if (!withinCaptureLimits(output.width, output.height)) {
    throw std::runtime_error("Desktop exceeds capture memory limit");
  }
  const std::uint32_t rotation = rotationCode(output.rotation);
  if (!withinCaptureLimits(output.modeWidth, output.modeHeight)) {
    throw std::runtime_error("Desktop exceeds capture memory limit");
  }
  const bool turned = rotation == 1 || rotation == 3;
  const bool consistent =
      turned ? (output.width == output.modeHeight && output.height == output.modeWidth)
             : (output.width == output.modeWidth && output.height == output.modeHeight);
  if (!consistent) {
    throw std::runtime_error(
        "Display geometry changed during capture startup: desktop=" + std::to_string(output.width) +
        "x" + std::to_string(output.height) + " texture=" + std::to_string(output.modeWidth) + "x" +
        std::to_string(output.modeHeight) + " rotation=" + std::to_string(rotation * 90));
  }

  Visual* visual = DefaultVisual(display, DefaultScreen(display));
  const int depth = DefaultDepth(display, DefaultScreen(display));
  image = XShmCreateImage(display, visual, static_cast<unsigned>(depth), ZPixmap, nullptr, &shm,
                          output.width, output.height);
  if (image == nullptr) fail("Create capture readback", "XShmCreateImage");
  // Only 32-bit little-endian xRGB lays pixels out as B, G, R, A bytes.
  if (image->bits_per_pixel != 32 || image->byte_order != LSBFirst ||
      visual->red_mask != 0xFF0000 || visual->green_mask != 0xFF00 || visual->blue_mask != 0xFF) {
    formatChanged();
  }
  const std::size_t bytes = static_cast<std::size_t>(image->bytes_per_line) * output.height;
  shm.shmid = shmget(IPC_PRIVATE, bytes, IPC_CREAT | 0600);
  if (shm.shmid < 0) fail("Create capture readback", "errno=" + std::to_string(errno));
  shmIdOwned = true;
  void* address = shmat(shm.shmid, nullptr, 0);
  if (address == reinterpret_cast<void*>(-1)) {
    fail("Create capture readback", "errno=" + std::to_string(errno));
  }
  shm.shmaddr = image->data = static_cast<char*>(address);
  shm.readOnly = False;
  {
    platform::X11ErrorTrap trap(display);
    XShmAttach(display, &shm);
    if (const int code = trap.sync(); code != 0) {
      fail("Create capture readback", "X error " + std::to_string(code));
    }
  }
  shmAttached = true;
  // The server holds its own attachment now: removing the id frees the segment
  // once both sides detach, even if this process dies.
  shmctl(shm.shmid, IPC_RMID, nullptr);
  shmIdOwned = false;

  {
    platform::X11ErrorTrap trap(display);
    damage = XDamageCreate(display, root, XDamageReportNonEmpty);
    damageParts = XFixesCreateRegion(display, nullptr, 0);
    int randrErrorBase = 0;
    if (XRRQueryExtension(display, &randrEventBase, &randrErrorBase)) {
      XRRSelectInput(display, root,
                     RRScreenChangeNotifyMask | RRCrtcChangeNotifyMask | RROutputChangeNotifyMask);
    } else {
      randrEventBase = -1;
    }
    if (const int code = trap.sync(); code != 0) {
      fail("Duplicate primary display", "X error " + std::to_string(code));
    }
  }
}

X11DesktopCapture::Impl::~Impl() {
  if (display != nullptr && !connection->lost()) {
    platform::X11ErrorTrap trap(display);
    if (damage != 0) XDamageDestroy(display, damage);
    if (damageParts != 0) XFixesDestroyRegion(display, damageParts);
    if (shmAttached) XShmDetach(display, &shm);
    trap.sync();
  }
  if (image != nullptr) {
    image->data = nullptr;  // the segment is not heap memory
    XDestroyImage(image);
  }
  if (shm.shmaddr != nullptr) shmdt(shm.shmaddr);
  if (shmIdOwned) shmctl(shm.shmid, IPC_RMID, nullptr);
}

void X11DesktopCapture::Impl::checkConnection() const {
  if (connection->lost()) {
    fail("Acquire desktop (device loss/display change requires new session)", "X connection lost");
  }
}

void X11DesktopCapture::Impl::drainEvents() {
  bool geometryEvent = false;
  bool damageEvent = false;
  while (XPending(display) > 0) {
    XEvent event;
    XNextEvent(display, &event);
    if (event.type == damageEventBase + XDamageNotify) {
      damageEvent = true;
    } else if (randrEventBase >= 0 && (event.type == randrEventBase + RRScreenChangeNotify ||
                                       event.type == randrEventBase + RRNotify)) {
      XRRUpdateConfiguration(&event);
      geometryEvent = true;
    }
  }
  checkConnection();
  if (geometryEvent) {
    const auto now = platform::queryPrimaryOutput(display);
    if (!now || !sameGeometry(*now, output)) formatChanged();
  }
  if (damageEvent) {
    // Take the accumulated damage (re-arming the notification) and keep only
    // what touches the primary output; changes on other outputs cost nothing.
    XDamageSubtract(display, damage, None, damageParts);
    int count = 0;
    XRectangle bounds{};
    XRectangle* rects = XFixesFetchRegionAndBounds(display, damageParts, &count, &bounds);
    for (int i = 0; i < count && !changed; ++i) {
      const XRectangle& r = rects[i];
      changed = r.x < output.x + static_cast<int>(output.width) && output.x < r.x + r.width &&
                r.y < output.y + static_cast<int>(output.height) && output.y < r.y + r.height;
    }
    if (rects != nullptr) XFree(rects);
    checkConnection();
  }
}

void X11DesktopCapture::Impl::waitForChange(const std::stop_token& stop,
                                            std::chrono::milliseconds wait) {
  const auto deadline = std::chrono::steady_clock::now() + wait;
  for (;;) {
    drainEvents();
    if (changed || stop.stop_requested()) return;
    const auto left =
        std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return;
    // The round trips above may have read new events into Xlib's queue, where
    // the socket no longer shows them.
    if (XEventsQueued(display, QueuedAlready) > 0) continue;
    pollfd fd{ConnectionNumber(display), POLLIN, 0};
    poll(&fd, 1, static_cast<int>(left.count()));
  }
}

X11DesktopCapture::X11DesktopCapture() : impl_(std::make_unique<Impl>()) { impl_->start(); }

X11DesktopCapture::~X11DesktopCapture() = default;

VideoSize X11DesktopCapture::desktopSize() const {
  return {impl_->output.width, impl_->output.height};
}

std::optional<DesktopImage> X11DesktopCapture::acquire(std::stop_token stop,
                                                       std::chrono::milliseconds maxWait) {
  Impl& s = *impl_;
  if (stop.stop_requested()) return std::nullopt;
  s.checkConnection();
  platform::checkInputDesktopOn(s.display);
  if (s.delivered) {
    s.waitForChange(stop, std::clamp(maxWait, std::chrono::milliseconds(0), kMaxWait));
    if (stop.stop_requested() || !s.changed) return std::nullopt;
  } else {
    // The first picture is always read, whatever damage says; damage from before
    // it is covered by it.
    s.drainEvents();
    XDamageSubtract(s.display, s.damage, None, None);
  }
  s.changed = false;
  {
    // XShmGetImage waits for its reply, so an error arrives before it returns.
    platform::X11ErrorTrap trap(s.display, false);
    const Status ok = XShmGetImage(s.display, s.root, s.image, s.output.x, s.output.y, AllPlanes);
    const int code = trap.code();
    s.checkConnection();
    if (!ok || code != 0) {
      const auto now = platform::queryPrimaryOutput(s.display);
      if (!now || !sameGeometry(*now, s.output)) formatChanged();
      fail("Acquire desktop (device loss/display change requires new session)",
           "X error " + std::to_string(code));
    }
  }
  const std::size_t pitch = static_cast<std::size_t>(s.image->bytes_per_line);
  DesktopImage out = copyRotatedDesktop(
      std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(s.image->data),
                                    pitch * s.output.height),
      s.output.width, s.output.height, pitch, 0);
  s.delivered = true;
  return out;
}

std::unique_ptr<DesktopCapture> openDesktopCapture() {
  return std::make_unique<X11DesktopCapture>();
}

}  // namespace lumaro::remote
