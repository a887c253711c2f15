#pragma once

#include <cstdint>

namespace lumaro::remote {

// Event types of NativeInput::type.
inline constexpr std::int32_t kInputMove = 0;
inline constexpr std::int32_t kInputButton = 1;
inline constexpr std::int32_t kInputKey = 2;
inline constexpr std::int32_t kInputScroll = 3;

// Button indices of NativeInput::button.
inline constexpr std::uint8_t kButtonLeft = 0;
inline constexpr std::uint8_t kButtonRight = 1;
inline constexpr std::uint8_t kButtonMiddle = 2;

// Modifier bits of NativeInput::flags on key events. The Viewer computes them and the
// Host carries them without using them: the Host's own keyboard state follows from the
// injected modifier keys.
inline constexpr std::uint64_t kModifierCapsLock = 0x10000;  // Caps Lock toggled on
inline constexpr std::uint64_t kModifierShift = 0x20000;
inline constexpr std::uint64_t kModifierControl = 0x40000;
inline constexpr std::uint64_t kModifierAlt = 0x80000;
inline constexpr std::uint64_t kModifierSuper = 0x100000;  // a Windows (Super) key

// One input event, the same record on both sides. The Viewer window fills it (epoch is
// stamped by the Viewer session when it sends); the Host parses it from an InputEvent.
struct NativeInput {
  std::int32_t type = kInputMove;
  std::uint64_t epoch = 0;
  std::uint64_t flags = 0;  // key: modifier bits above; 0 otherwise
  double x = 0.0;  // move, button: position on the shown image, 0 (first pixel) to 1 (last)
  double y = 0.0;
  std::int32_t scrollX = 0;   // scroll: amounts in scroll units (one wheel notch of 120 is 40)
  std::int32_t scrollY = 0;   // positive: wheel turned away from the user
  std::uint16_t keyCode = 0;  // key: the key code of the key table (key_table.h)
  std::uint8_t button = kButtonLeft;
  std::uint8_t clickCount = 1;  // button: 2 for the second press of a double click
  bool down = false;            // button, key: pressed

  friend bool operator==(const NativeInput&, const NativeInput&) = default;
};

// The events as the Viewer window makes them; the epoch is left 0 for the Viewer session
// to stamp.
inline NativeInput moveInput(double x, double y) {
  NativeInput event;
  event.x = x;
  event.y = y;
  return event;
}

inline NativeInput buttonInput(double x, double y, std::uint8_t button, bool down,
                               std::uint8_t clickCount = 1) {
  NativeInput event = moveInput(x, y);
  event.type = kInputButton;
  event.button = button;
  event.down = down;
  event.clickCount = clickCount;
  return event;
}

inline NativeInput keyInput(std::uint16_t keyCode, bool down, std::uint64_t flags = 0) {
  NativeInput event;
  event.type = kInputKey;
  event.keyCode = keyCode;
  event.down = down;
  event.flags = flags;
  return event;
}

inline NativeInput scrollInput(std::int32_t scrollX, std::int32_t scrollY) {
  NativeInput event;
  event.type = kInputScroll;
  event.scrollX = scrollX;
  event.scrollY = scrollY;
  return event;
}

// The same event under another epoch (what the Viewer session does before sending).
inline NativeInput withEpoch(NativeInput event, std::uint64_t epoch) {
  event.epoch = epoch;
  return event;
}

}  // namespace lumaro::remote
