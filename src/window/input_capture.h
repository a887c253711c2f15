#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <set>
#include <vector>

#include "input/native_input.h"
#include "window/letterbox.h"

namespace lumaro::remote {

// The Viewer window's input state: keys held (by scan code), the three button states and
// the wheel remainders, and the rules that turn window events into NativeInput events
// for the Host. Pure logic: the window decides when events may be sent (control granted,
// window in front) and sends them. UI thread only.
class InputCapture {
 public:
  // A key went down or up (usage: USB HID usage id, i.e. SDL scancode; repeat: the
  // window system's auto-repeat). The held set is updated for every key of the table;
  // returns the key event to send, with the modifier flags of the held set after the
  // change, or nothing for a key outside the table. An auto-repeat of a key not held
  // (pressed before the window had the focus, or before input was released) is not
  // sent: its press was never seen.
  std::optional<NativeInput> key(std::uint32_t usage, bool down, bool repeat, bool capsLockOn);
  // Both a Shift and an Alt key are held (the disconnect hot key's modifiers).
  bool shiftAndAltHeld() const;

  // Pointer moves: outside the image nothing, unless a button is held (a drag), which
  // clamps to the image's edge.
  std::optional<NativeInput> mouseMove(const LetterboxRect& image, int x, int y) const;
  // A button (0 left, 1 right, 2 middle) went down (clicks: the press's place in a quick
  // series; every second one is a double click) or up. A press outside the image is ignored
  // entirely; a release is clamped to the image and sent only for a button that is down, with the
  // click count of its press.
  std::optional<NativeInput> mouseButton(const LetterboxRect& image, int button, bool down,
                                         int clicks, int x, int y);
  bool anyButtonHeld() const;

  // Wheel amounts in 120ths of a notch (vertical positive away from the user, horizontal
  // positive to the right): one scroll unit per 3, the rest kept for the next turn; the
  // horizontal amount is sent negated. At most one event per axis.
  std::vector<NativeInput> wheel(int deltaX, int deltaY);

  // Forgets held keys, button states and wheel remainders (after an InputReset).
  void release();

 private:
  std::set<std::uint16_t> heldScanCodes_;
  std::array<int, 3> buttons_{0, 0, 0};  // 0 up, 1 down, 2 down by double click
  int remainderX_ = 0;
  int remainderY_ = 0;
};

}  // namespace lumaro::remote
