#pragma once

#include <cstdint>
#include <optional>
#include <span>

namespace lumaro::remote {

// The 101 physical keys that travel as input. Each key has its PC set-1 scan code (0x100
// added for the extended keys, e.g. Right Ctrl 0x11D), its key code on the wire (the
// layout-independent code the event format uses) and its USB HID usage id (keyboard
// page), which is also SDL's SDL_Scancode value, so a window built on SDL looks keys up
// without any table of its own. No scan code and no key code occurs twice. Keys not in
// the table (Print Screen, Pause, Scroll Lock, Menu, media keys) are never sent and
// never injected.
struct KeyEntry {
  std::uint16_t usage = 0;     // USB HID usage id == SDL_Scancode
  std::uint16_t scanCode = 0;  // PC set-1, 0x100 for extended keys
  std::uint16_t keyCode = 0;   // NativeInput::keyCode
};

inline constexpr std::uint16_t kExtendedKey = 0x100;

// The 101 keys, ordered by scan code.
std::span<const KeyEntry> keyTable();

// The key of a USB HID usage id (SDL_Scancode); nothing for a key that is never sent.
// The ISO keyboard's non-US '#' key (usage 0x32) shares the backslash key's scan code, as
// it does on a PC keyboard.
std::optional<KeyEntry> keyForUsage(std::uint32_t usage);

// Host side: the key of a key code from the wire; nothing for an unknown code.
std::optional<KeyEntry> keyForKeyCode(std::uint16_t keyCode);
// The key of a scan code; nothing when the table has none.
std::optional<KeyEntry> keyForScanCode(std::uint16_t scanCode);

// The modifier flags of a key event (native_input.h) from the scan codes held down on the
// Viewer and the Caps Lock toggle: Shift 0x02A/0x036, Ctrl 0x01D/0x11D, Alt 0x038/0x138,
// Super 0x15B/0x15C.
std::uint64_t modifierFlags(std::span<const std::uint16_t> heldScanCodes, bool capsLockOn);

}  // namespace lumaro::remote
