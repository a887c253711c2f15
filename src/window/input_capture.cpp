/*
 * Keeps the state that turns window events into NativeInput events: held scan codes for keys and
 * modifier flags, one press state per button, and the wheel remainders. Pointer positions go
 * through mapToImage on the letterbox rectangle, and release() clears all of this state at once.
 */
#include "window/input_capture.h"

#include <algorithm>

#include "input/key_table.h"

namespace lumaro::remote {
std::optional<NativeInput> InputCapture::key(std::uint32_t usage, bool down, bool repeat,
                                             bool capsLockOn) {
  const auto entry = keyForUsage(usage);
  if (!entry) return std::nullopt;
  // The repeat check runs before the insert, so a repeat cannot itself mark a key it never saw
  // pressed as held.
  if (down && repeat && !heldScanCodes_.contains(entry->scanCode)) return std::nullopt;
  if (down) {
    heldScanCodes_.insert(entry->scanCode);
  } else {
    heldScanCodes_.erase(entry->scanCode);
  }
  // The flags are taken from the set after this change, so releasing Shift reports no Shift flag.
  const std::vector<std::uint16_t> held(heldScanCodes_.begin(), heldScanCodes_.end());
  return keyInput(entry->keyCode, down, modifierFlags(held, capsLockOn));
}

bool InputCapture::shiftAndAltHeld() const {
  const auto held = [&](std::uint16_t code) { return heldScanCodes_.contains(code); };
  return (held(0x02A) || held(0x036)) && (held(0x038) || held(0x138));
}

std::optional<NativeInput> InputCapture::mouseMove(const LetterboxRect& image, int x, int y) const {
  const auto point = mapToImage(image, x, y, anyButtonHeld());
  if (!point) return std::nullopt;
  return moveInput(point->x, point->y);
}

std::optional<NativeInput> InputCapture::mouseButton(const LetterboxRect& image, int button,
                                                     bool down, int clicks, int x, int y) {
  if (button < 0 || button > 2) return std::nullopt;
  int& state = buttons_[static_cast<std::size_t>(button)];
  if (!down && state == 0) return std::nullopt;
  // Presses are never clamped, so a press in the bars is dropped before the button state changes.
  const auto point = mapToImage(image, x, y, !down);
  if (!point) return std::nullopt;
  // SDL counts every press of a quick series; as on a window system with double-click
  // messages, every second press of the series is a double click. A release carries the
  // count of its press.
  if (down) state = clicks >= 2 && clicks % 2 == 0 ? 2 : 1;
  // For example, clicks of 1, 2, 3 and 4 give states 1, 2, 1 and 2.
  const auto clickCount = static_cast<std::uint8_t>(state);
  // The state is cleared only after its count is read, so the release still carries its press's
  // count.
  if (!down) state = 0;
  return buttonInput(point->x, point->y, static_cast<std::uint8_t>(button), down, clickCount);
}

bool InputCapture::anyButtonHeld() const {
  return std::any_of(buttons_.begin(), buttons_.end(), [](int s) { return s != 0; });
}

std::vector<NativeInput> InputCapture::wheel(int deltaX, int deltaY) {
  std::vector<NativeInput> events;
  // Division truncates toward zero, so the remainder keeps the sign of the amount.
  const auto take = [](int delta, int& remainder) {
    // For example, a delta of -7 with remainder 0 gives units -2 and remainder -1; a following -2
    // makes a total of -3, so units -1 and remainder 0.
    const int total = delta + remainder;
    const int units = total / 3;
    remainder = total - 3 * units;
    return units;
  };
  if (deltaY != 0) {
    if (const int units = take(deltaY, remainderY_); units != 0) {
      events.push_back(scrollInput(0, units));
    }
  }
  if (deltaX != 0) {
    if (const int units = take(deltaX, remainderX_); units != 0) {
      events.push_back(scrollInput(-units, 0));
    }
  }
  return events;
}

// After this, a key that is still physically down counts as unseen: its repeats are dropped until
// it is pressed again.
void InputCapture::release() {
  heldScanCodes_.clear();
  buttons_ = {0, 0, 0};
  remainderX_ = 0;
  remainderY_ = 0;
}

}  // namespace lumaro::remote
