// DesktopCapture over X11: the primary RandR output's rectangle of the root
// window read through MIT-SHM, XDamage to skip reads when nothing changed.
// The X server composes the root window already rotated, so the image is lent
// as it stands, in place in shared memory; the output's rotation is still read
// and checked against its mode to catch geometry changing under us.

#include <sys/ipc.h>
#include <sys/shm.h>
#include <xcb/damage.h>
#include <xcb/randr.h>
#include <xcb/shm.h>
#include <xcb/xcb.h>
#include <xcb/xfixes.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>

#include "desktop/linux/x11_connection.h"
#include "desktop/linux/x11_display.h"
#include "desktop/linux/x11_input_desktop.h"
#include "video/host/desktop_capture.h"
#include "video/host/rotation_copy.h"

namespace lumaro::remote {

namespace {

constexpr const char* kAcquireStep =
    "Acquire desktop (device loss/display change requires new session)";

[[noreturn]] void fail(const std::string& step, const std::string& detail) {
  throw std::runtime_error(step + " failed (" + detail + ")");
}

[[noreturn]] void formatChanged() {
  throw std::runtime_error("Desktop format/size changed; stop video session");
}

std::uint32_t rotationCode(std::uint16_t randrRotation) {
  switch (randrRotation) {
    case XCB_RANDR_ROTATION_ROTATE_0:
      return 0;
    case XCB_RANDR_ROTATION_ROTATE_90:
      return 1;
    case XCB_RANDR_ROTATION_ROTATE_180:
      return 2;
    case XCB_RANDR_ROTATION_ROTATE_270:
      return 3;
    default:  // reflections and combinations
      throw std::runtime_error("Unsupported output rotation");
  }
}

bool sameGeometry(const platform::PrimaryOutput& a, const platform::PrimaryOutput& b) {
  return a.x == b.x && a.y == b.y && a.width == b.width && a.height == b.height &&
         a.rotation == b.rotation;
}

const xcb_visualtype_t* findVisual(const xcb_screen_t& screen, xcb_visualid_t id) {
  for (auto depth = xcb_screen_allowed_depths_iterator(&screen); depth.rem > 0;
       xcb_depth_next(&depth)) {
    for (auto visual = xcb_depth_visuals_iterator(depth.data); visual.rem > 0;
         xcb_visualtype_next(&visual)) {
      if (visual.data->visual_id == id) return visual.data;
    }
  }
  return nullptr;
}

std::uint8_t bitsPerPixel(const xcb_setup_t& setup, std::uint8_t depth) {
  for (auto format = xcb_setup_pixmap_formats_iterator(&setup); format.rem > 0;
       xcb_format_next(&format)) {
    if (format.data->depth == depth) return format.data->bits_per_pixel;
  }
  return 0;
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
  std::optional<DesktopFrame> acquire(std::stop_token stop,
                                      std::chrono::milliseconds maxWait) override;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace

struct X11DesktopCapture::Impl {
  std::unique_ptr<platform::X11Connection> connection;
  platform::InputDesktopCheck inputDesktop;
  platform::PrimaryOutput output;
  std::uint8_t damageEventBase = 0;
  int randrEventBase = -1;
  xcb_damage_damage_t damage = XCB_NONE;
  xcb_xfixes_region_t damageParts = XCB_NONE;
  // One MIT-SHM segment the server writes a picture into.
  struct Segment {
    xcb_shm_seg_t id = XCB_NONE;
    int shmId = -1;
    bool shmIdOwned = false;  // created and not yet marked for removal
    std::uint8_t* pixels = nullptr;
  };
  // Pictures alternate between two segments: the picture lent last stays
  // intact while the next one is read, and consecutive pictures never alias.
  Segment segments[2];
  std::size_t nextSegment = 0;
  std::size_t pitch = 0;
  bool delivered = false;
  bool changed = false;
  // A read of the next segment sent along with the damage fetch, so that a
  // change on the primary output costs one round trip, as a bare read does.
  // Sent only while the last fetched damage touched the output: changes that
  // stay on other outputs are not read.
  std::optional<xcb_shm_get_image_cookie_t> readAlong;
  bool lastDamageOnOutput = true;

  Impl() = default;
  ~Impl();
  Impl(const Impl&) = delete;
  Impl& operator=(const Impl&) = delete;
  // Everything that can fail happens here, on a fully built Impl, so its
  // destructor releases whatever was created when a step raises.
  void start();
  void attachSegment(Segment& segment);
  // mayReadAlong: a changed screen may be read with the damage fetch (the
  // first picture reads on its own, after clearing the damage).
  void drainEvents(bool mayReadAlong);
  void waitForChange(const std::stop_token& stop, std::chrono::milliseconds wait);
  void readImage(const Segment& segment);
  xcb_shm_get_image_cookie_t sendRead(const Segment& segment);
  void finishRead(xcb_shm_get_image_cookie_t cookie);
  void dropReadAlong() noexcept;
};

void X11DesktopCapture::Impl::start() {
  connection = platform::X11Connection::open();
  if (!connection) throw std::runtime_error("Desktop unavailable/locked; stop video session");
  platform::X11Connection& x = *connection;
  inputDesktop.check(x);

  if (x.extension(xcb_shm_id) == nullptr) fail("Desktop duplication output", "MIT-SHM unavailable");
  const xcb_query_extension_reply_t* fixes = x.extension(xcb_xfixes_id);
  if (fixes == nullptr ||
      x.reply(xcb_xfixes_query_version, xcb_xfixes_query_version_reply, 5, 0)->major_version < 2) {
    fail("Desktop duplication output", "XFIXES 2 unavailable");
  }
  const xcb_query_extension_reply_t* damageExtension = x.extension(xcb_damage_id);
  if (damageExtension == nullptr) fail("Desktop duplication output", "DAMAGE unavailable");
  damageEventBase = damageExtension->first_event;
  // The server answers a client by the version it announced.
  x.reply(xcb_damage_query_version, xcb_damage_query_version_reply, 1, 1);

  const auto primary = platform::queryPrimaryOutput(x);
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

  // Only 32-bit little-endian xRGB lays pixels out as B, G, R, A bytes.
  const xcb_screen_t& screen = x.screen();
  const xcb_visualtype_t* visual = findVisual(screen, screen.root_visual);
  if (visual == nullptr || bitsPerPixel(x.setup(), screen.root_depth) != 32 ||
      x.setup().image_byte_order != XCB_IMAGE_ORDER_LSB_FIRST || visual->red_mask != 0xFF0000 ||
      visual->green_mask != 0xFF00 || visual->blue_mask != 0xFF) {
    formatChanged();
  }
  pitch = std::size_t{output.width} * 4;  // 32-bit pixels need no scanline padding
  for (Segment& segment : segments) attachSegment(segment);
  // The server maps each segment's pages when it first writes them; one read
  // into each here keeps that cost off the session's first pictures too.
  for (const Segment& segment : segments) readImage(segment);

  try {
    damage = x.generateId();
    x.check(xcb_damage_create_checked, damage, x.root(), XCB_DAMAGE_REPORT_LEVEL_NON_EMPTY);
    damageParts = x.generateId();
    x.check(xcb_xfixes_create_region_checked, damageParts, 0, nullptr);
    if (const auto* randr = x.extension(xcb_randr_id)) {
      randrEventBase = randr->first_event;
      x.check(xcb_randr_select_input_checked, x.root(),
              XCB_RANDR_NOTIFY_MASK_SCREEN_CHANGE | XCB_RANDR_NOTIFY_MASK_CRTC_CHANGE |
                  XCB_RANDR_NOTIFY_MASK_OUTPUT_CHANGE);
    }
  } catch (const platform::X11RequestError& e) {
    fail("Duplicate primary display", "X error " + std::to_string(e.code()));
  }
}

void X11DesktopCapture::Impl::attachSegment(Segment& segment) {
  platform::X11Connection& x = *connection;
  const std::size_t bytes = pitch * output.height;
  segment.shmId = shmget(IPC_PRIVATE, bytes, IPC_CREAT | 0600);
  if (segment.shmId < 0) fail("Create capture readback", "errno=" + std::to_string(errno));
  segment.shmIdOwned = true;
  void* address = shmat(segment.shmId, nullptr, 0);
  if (address == reinterpret_cast<void*>(-1)) {
    fail("Create capture readback", "errno=" + std::to_string(errno));
  }
  segment.pixels = static_cast<std::uint8_t*>(address);
  // Fresh segment pages are allocated and zeroed on first touch, which would
  // otherwise land on the session's first pictures (about 20 ms at 1080p, making
  // them late); touching them here moves that cost to the open.
  std::memset(address, 0, bytes);
  const xcb_shm_seg_t id = x.generateId();
  try {
    x.check(xcb_shm_attach_checked, id, segment.shmId, 0);
  } catch (const platform::X11RequestError& e) {
    fail("Create capture readback", "X error " + std::to_string(e.code()));
  }
  segment.id = id;
  // The server holds its own attachment now: removing the id frees the segment
  // once both sides detach, even if this process dies.
  shmctl(segment.shmId, IPC_RMID, nullptr);
  segment.shmIdOwned = false;
}

X11DesktopCapture::Impl::~Impl() {
  if (connection) {
    // Nothing is sent once the connection is lost; the server frees what a
    // client held when it goes away anyway.
    if (damage != XCB_NONE) connection->release(xcb_damage_destroy, damage);
    if (damageParts != XCB_NONE) connection->release(xcb_xfixes_destroy_region, damageParts);
    for (const Segment& segment : segments) {
      if (segment.id != XCB_NONE) connection->release(xcb_shm_detach, segment.id);
    }
  }
  for (const Segment& segment : segments) {
    if (segment.pixels != nullptr) shmdt(segment.pixels);
    if (segment.shmIdOwned) shmctl(segment.shmId, IPC_RMID, nullptr);
  }
}

void X11DesktopCapture::Impl::drainEvents(bool mayReadAlong) {
  platform::X11Connection& x = *connection;
  bool geometryEvent = false;
  bool damageEvent = false;
  // Errors (response type 0) can only answer requests sent unchecked, which
  // are releases; they are dropped with the rest.
  while (const platform::X11Event event = x.pollEvent()) {
    const int type = event->response_type & 0x7F;
    if (type == damageEventBase + XCB_DAMAGE_NOTIFY) {
      damageEvent = true;
    } else if (randrEventBase >= 0 && (type == randrEventBase + XCB_RANDR_SCREEN_CHANGE_NOTIFY ||
                                       type == randrEventBase + XCB_RANDR_NOTIFY)) {
      geometryEvent = true;
    }
  }
  if (geometryEvent) {
    const auto now = platform::queryPrimaryOutput(x);
    if (!now || !sameGeometry(*now, output)) formatChanged();
  }
  if (damageEvent) {
    // Take the accumulated damage (re-arming the notification) and keep only
    // what touches the primary output; changes on other outputs cost nothing.
    // One round trip for both: the region's reply also answers the subtract.
    const xcb_void_cookie_t subtracted =
        x.send(xcb_damage_subtract_checked, damage, XCB_NONE, damageParts);
    const auto regionCookie = x.send(xcb_xfixes_fetch_region, damageParts);
    // The server answers in order: the image written after the subtract shows
    // at least everything the fetched region covers.
    dropReadAlong();
    if (mayReadAlong && lastDamageOnOutput) readAlong = sendRead(segments[nextSegment]);
    const auto region = x.replyTo(regionCookie, xcb_xfixes_fetch_region_reply);
    x.checkSent(subtracted);
    const xcb_rectangle_t* rects = xcb_xfixes_fetch_region_rectangles(region.get());
    const int count = xcb_xfixes_fetch_region_rectangles_length(region.get());
    bool onOutput = false;
    for (int i = 0; i < count && !onOutput; ++i) {
      const xcb_rectangle_t& r = rects[i];
      onOutput = r.x < output.x + static_cast<int>(output.width) && output.x < r.x + r.width &&
                 r.y < output.y + static_cast<int>(output.height) && output.y < r.y + r.height;
    }
    lastDamageOnOutput = onOutput;
    changed = changed || onOutput;
  }
}

void X11DesktopCapture::Impl::waitForChange(const std::stop_token& stop,
                                            std::chrono::milliseconds wait) {
  const auto deadline = std::chrono::steady_clock::now() + wait;
  for (;;) {
    drainEvents(true);
    if (changed || stop.stop_requested()) return;
    const auto left =
        std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return;
    connection->waitForEvent(left);
  }
}

void X11DesktopCapture::Impl::readImage(const Segment& segment) { finishRead(sendRead(segment)); }

xcb_shm_get_image_cookie_t X11DesktopCapture::Impl::sendRead(const Segment& segment) {
  platform::X11Connection& x = *connection;
  return x.send(xcb_shm_get_image, x.root(), output.x, output.y, output.width, output.height, ~0u,
                XCB_IMAGE_FORMAT_Z_PIXMAP, segment.id, 0);
}

void X11DesktopCapture::Impl::dropReadAlong() noexcept {
  if (readAlong) connection->discardReply(readAlong->sequence);
  readAlong.reset();
}

void X11DesktopCapture::Impl::finishRead(xcb_shm_get_image_cookie_t cookie) {
  platform::X11Connection& x = *connection;
  try {
    // The reply comes once the server has written the pixels into the segment.
    x.replyTo(cookie, xcb_shm_get_image_reply);
  } catch (const platform::X11RequestError& e) {
    const auto now = platform::queryPrimaryOutput(x);
    if (!now || !sameGeometry(*now, output)) formatChanged();
    fail(kAcquireStep, "X error " + std::to_string(e.code()));
  }
}

X11DesktopCapture::X11DesktopCapture() : impl_(std::make_unique<Impl>()) {
  try {
    impl_->start();
  } catch (const platform::X11ConnectionLost&) {
    throw std::runtime_error("Desktop unavailable/locked; stop video session");
  }
}

X11DesktopCapture::~X11DesktopCapture() = default;

VideoSize X11DesktopCapture::desktopSize() const {
  return {impl_->output.width, impl_->output.height};
}

std::optional<DesktopFrame> X11DesktopCapture::acquire(std::stop_token stop,
                                                       std::chrono::milliseconds maxWait) {
  Impl& s = *impl_;
  if (stop.stop_requested()) return std::nullopt;
  try {
    // The input-desktop query goes out first and its answer comes back with
    // the damage round trip (or during the wait), saving a round trip per picture.
    // A read left over from a call that raised is never delivered.
    s.dropReadAlong();
    s.inputDesktop.begin(*s.connection);
    if (s.delivered) {
      s.waitForChange(stop, std::clamp(maxWait, std::chrono::milliseconds(0), kMaxWait));
      if (stop.stop_requested()) {
        s.dropReadAlong();
        return std::nullopt;
      }
      if (!s.changed) {
        s.dropReadAlong();
        s.inputDesktop.finish(*s.connection);
        return std::nullopt;
      }
    } else {
      // The first picture is always read, whatever damage says; damage from
      // before it is covered by it.
      s.drainEvents(false);
      s.connection->check(xcb_damage_subtract_checked, s.damage, XCB_NONE, XCB_NONE);
    }
    // Nothing read is delivered unless the input desktop is the normal one.
    s.inputDesktop.finish(*s.connection);
    s.changed = false;
    s.finishRead(s.readAlong ? *std::exchange(s.readAlong, std::nullopt)
                             : s.sendRead(s.segments[s.nextSegment]));
  } catch (const platform::X11ConnectionLost& e) {
    fail(kAcquireStep, e.what());
  } catch (const platform::X11RequestError& e) {
    fail(kAcquireStep, e.what());
  }
  const Impl::Segment& filled = s.segments[s.nextSegment];
  s.nextSegment ^= 1;
  s.delivered = true;
  return DesktopFrame{s.output.width, s.output.height, s.pitch,
                      std::span<const std::uint8_t>(filled.pixels, s.pitch * s.output.height)};
}

std::unique_ptr<DesktopCapture> openDesktopCapture() {
  return std::make_unique<X11DesktopCapture>();
}

}  // namespace lumaro::remote
