/*
 * Checks that the key table has 101 entries in scan-code order and that its three lookups agree
 * with it. It also checks how SDL usage ids map, including extended keys, keys never sent, and the
 * non-US '#' key that shares the backslash key's scan code. Finally it checks how modifierFlags
 * turns the held scan codes and the Caps Lock toggle into flags.
 */
#include "input/key_table.h"

#include <gtest/gtest.h>

#include <set>
#include <vector>

#include "input/native_input.h"

namespace lumaro::remote {
namespace {

TEST(KeyTable, HoldsEachKeyOnceInScanOrder) {
  const auto keys = keyTable();
  ASSERT_EQ(keys.size(), 101u);
  std::set<std::uint16_t> usages, scans, codes;
  for (const KeyEntry& key : keys) {
    usages.insert(key.usage);
    scans.insert(key.scanCode);
    codes.insert(key.keyCode);
    // Every entry must come back from each of the three lookups; usage 0x32 is not an entry, so it
    // is not checked here.
    EXPECT_EQ(keyForUsage(key.usage)->scanCode, key.scanCode);
    EXPECT_EQ(keyForKeyCode(key.keyCode)->scanCode, key.scanCode);
    EXPECT_EQ(keyForScanCode(key.scanCode)->keyCode, key.keyCode);
  }
  // Three distinct counts of 101 mean no usage, scan code or key code occurs twice.
  EXPECT_EQ(usages.size(), 101u);
  EXPECT_EQ(scans.size(), 101u);
  EXPECT_EQ(codes.size(), 101u);
  // Strictly increasing order is implied, since scan codes are also distinct.
  EXPECT_TRUE(std::is_sorted(keys.begin(), keys.end(), [](const KeyEntry& a, const KeyEntry& b) {
    return a.scanCode < b.scanCode;
  }));
}

TEST(KeyTable, LooksUpUsagesAsAnSdlWindowSendsThem) {
  struct Case {
    const char* name;
    std::uint32_t usage;
    std::optional<std::uint16_t> scan;
    std::optional<std::uint16_t> code;
  };
  const Case cases[] = {
      {"A", 0x04, 0x01E, 0x00},
      {"Right Ctrl is extended", 0xE4, 0x11D, 0x3E},
      {"Keypad Enter is extended", 0x58, 0x11C, 0x4C},
      {"F12", 0x45, 0x058, 0x6F},
      {"Num Lock is the keypad Clear code", 0x53, 0x045, 0x47},
      {"ISO extra key", 0x64, 0x056, 0x0A},
      {"non-US # is the backslash key", 0x32, 0x02B, 0x2A},
      {"Print Screen is never sent", 0x46, std::nullopt, std::nullopt},
      {"Scroll Lock", 0x47, std::nullopt, std::nullopt},
      {"Pause", 0x48, std::nullopt, std::nullopt},
      {"Menu", 0x65, std::nullopt, std::nullopt},
      {"no key", 0, std::nullopt, std::nullopt},
      {"beyond the page", 0x1E4, std::nullopt, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto key = keyForUsage(c.usage);
    ASSERT_EQ(key.has_value(), c.scan.has_value());
    if (!key) continue;
    EXPECT_EQ(key->scanCode, *c.scan);
    EXPECT_EQ(key->keyCode, *c.code);
  }
  // Key code 0x7F has no key; the injector tests use it as the unmapped code.
  EXPECT_FALSE(keyForKeyCode(0x7F).has_value());
  EXPECT_FALSE(keyForScanCode(0x137).has_value());  // Print Screen's extended code
}

TEST(KeyTable, ModifierFlagsFollowTheHeldKeys) {
  struct Case {
    const char* name;
    std::vector<std::uint16_t> held;
    bool caps;
    std::uint64_t flags;
  };
  const Case cases[] = {
      {"nothing", {}, false, 0},
      {"caps lock toggled", {}, true, kModifierCapsLock},
      {"either shift", {0x036}, false, kModifierShift},
      {"right ctrl and left alt", {0x11D, 0x038}, false, kModifierControl | kModifierAlt},
      {"right alt and a letter", {0x138, 0x01E}, false, kModifierAlt},
      {"both super keys", {0x15B, 0x15C}, true, kModifierSuper | kModifierCapsLock},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(modifierFlags(c.held, c.caps), c.flags);
  }
}

}  // namespace
}  // namespace lumaro::remote
