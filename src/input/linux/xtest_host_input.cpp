#include <linux/input-event-codes.h>
#include <xcb/xcb.h>
#include <xcb/xtest.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <utility>
#include <vector>

#include "desktop/linux/x11_connection.h"
#include "desktop/linux/x11_display.h"
#include "input/host_input.h"
#include "input/key_table.h"

namespace lumaro::remote {
namespace platform {
namespace {

// The kernel's codes of the extended keys, which share their set-1 byte with others.
constexpr std::pair<std::uint16_t, std::uint16_t> kExtendedKeys[] = {
    {0x11C, KEY_KPENTER}, {0x11D, KEY_RIGHTCTRL}, {0x135, KEY_KPSLASH},  {0x138, KEY_RIGHTALT},
    {0x147, KEY_HOME},    {0x148, KEY_UP},        {0x149, KEY_PAGEUP},   {0x14B, KEY_LEFT},
    {0x14D, KEY_RIGHT},   {0x14F, KEY_END},       {0x150, KEY_DOWN},     {0x151, KEY_PAGEDOWN},
    {0x152, KEY_INSERT},  {0x153, KEY_DELETE},    {0x15B, KEY_LEFTMETA}, {0x15C, KEY_RIGHTMETA},
};

// X keycodes of the evdev driver are the kernel's key codes plus 8, and the kernel's
// codes follow the PC set-1 scan codes for the keys without the extended prefix.
std::optional<std::uint8_t> x11KeyCode(std::uint16_t scanCode) {
  if (scanCode < kExtendedKey) {
    if (scanCode == 0 || scanCode > KEY_F12) return std::nullopt;
    return static_cast<std::uint8_t>(scanCode + 8);
  }
  for (const auto& [scan, evdev] : kExtendedKeys) {
    if (scan == scanCode) return static_cast<std::uint8_t>(evdev + 8);
  }
  return std::nullopt;
}

// Left, right, middle in the order of the InputEvent button numbers; X numbers them
// 1, 3, 2.
constexpr std::uint8_t kX11Buttons[] = {1, 3, 2};
constexpr std::uint8_t kWheelUp = 4, kWheelDown = 5, kWheelLeft = 6, kWheelRight = 7;
constexpr std::int32_t kWheelNotch = 120;
// The primary output can change while a session runs (a resolution change); its
// geometry is read again after this long rather than at every move.
constexpr auto kOutputRefresh = std::chrono::milliseconds(500);

class XTestHostInput final : public HostInput {
 public:
  void inject(std::span<const InjectionStep> steps) override {
    try {
      X11Connection& x = connection();
      std::vector<xcb_void_cookie_t> sent;
      for (const InjectionStep& step : steps) send(x, step, sent);
      for (const xcb_void_cookie_t cookie : sent) x.checkSent(cookie);
    } catch (const X11ConnectionLost&) {
      throw std::runtime_error(kRefusedText);
    } catch (const X11RequestError&) {
      throw std::runtime_error(kRefusedText);
    }
  }

 private:
  // The open connection, opened now when there is none or it was lost. Raises
  // X11ConnectionLost when the display cannot be reached or lacks XTest.
  X11Connection& connection() {
    if (connection_ && !connection_->lost()) return *connection_;
    connection_.reset();
    output_.reset();
    horizontal_ = vertical_ = 0;
    auto opened = X11Connection::open();
    if (!opened || opened->extension(xcb_test_id) == nullptr) throw X11ConnectionLost();
    connection_ = std::move(opened);
    return *connection_;
  }

  const PrimaryOutput& primaryOutput(X11Connection& x) {
    const auto now = std::chrono::steady_clock::now();
    if (!output_ || now >= outputExpiry_) {
      output_ = queryPrimaryOutput(x);
      if (!output_) {
        output_.emplace();
        output_->width = x.screen().width_in_pixels;
        output_->height = x.screen().height_in_pixels;
      }
      outputExpiry_ = now + kOutputRefresh;
    }
    return *output_;
  }

  static void fake(X11Connection& x, std::vector<xcb_void_cookie_t>& sent, std::uint8_t type,
                   std::uint8_t detail, xcb_window_t root = XCB_NONE, std::int16_t rootX = 0,
                   std::int16_t rootY = 0) {
    sent.push_back(
        x.send(xcb_test_fake_input_checked, type, detail, XCB_CURRENT_TIME, root, rootX, rootY, 0));
  }

  static void click(X11Connection& x, std::vector<xcb_void_cookie_t>& sent, std::uint8_t button) {
    fake(x, sent, XCB_BUTTON_PRESS, button);
    fake(x, sent, XCB_BUTTON_RELEASE, button);
  }

  // 0 is the output's first pixel, 65535 its last.
  static std::int16_t onOutput(std::int32_t value, int origin, std::uint32_t size) {
    const std::int64_t span = size > 0 ? size - 1 : 0;
    return static_cast<std::int16_t>(origin + (static_cast<std::int64_t>(value) * span + 32767) /
                                                  kAbsoluteMax);
  }

  void send(X11Connection& x, const InjectionStep& step, std::vector<xcb_void_cookie_t>& sent) {
    switch (step.kind) {
      case InjectionKind::Key: {
        const auto keycode = x11KeyCode(step.code);
        if (!keycode) return;
        fake(x, sent, step.down ? XCB_KEY_PRESS : XCB_KEY_RELEASE, *keycode);
        return;
      }
      case InjectionKind::Move: {
        const PrimaryOutput& output = primaryOutput(x);
        fake(x, sent, XCB_MOTION_NOTIFY, 0, x.root(), onOutput(step.x, output.x, output.width),
             onOutput(step.y, output.y, output.height));
        return;
      }
      case InjectionKind::Button:
        if (step.code >= std::size(kX11Buttons)) return;
        fake(x, sent, step.down ? XCB_BUTTON_PRESS : XCB_BUTTON_RELEASE, kX11Buttons[step.code]);
        return;
      case InjectionKind::Wheel: {
        // X has no wheel amounts, only clicks of buttons 4 to 7, one per notch; what is
        // left of a notch waits for the next amount on the same axis.
        const bool horizontal = step.code == kWheelHorizontal;
        std::int32_t& remainder = horizontal ? horizontal_ : vertical_;
        const std::int64_t total = static_cast<std::int64_t>(remainder) + step.y;
        const std::int64_t notches = total / kWheelNotch;
        remainder = static_cast<std::int32_t>(total - notches * kWheelNotch);
        const std::uint8_t button = horizontal ? (notches > 0 ? kWheelRight : kWheelLeft)
                                               : (notches > 0 ? kWheelUp : kWheelDown);
        for (std::int64_t i = 0; i < (notches > 0 ? notches : -notches); ++i)
          click(x, sent, button);
        return;
      }
    }
  }

  std::unique_ptr<X11Connection> connection_;
  std::optional<PrimaryOutput> output_;
  std::chrono::steady_clock::time_point outputExpiry_{};
  std::int32_t horizontal_ = 0;
  std::int32_t vertical_ = 0;
};

}  // namespace
}  // namespace platform

std::unique_ptr<HostInput> openHostInput() { return std::make_unique<platform::XTestHostInput>(); }

}  // namespace lumaro::remote
