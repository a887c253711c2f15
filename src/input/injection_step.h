#pragma once

#include <cstdint>
#include <functional>
#include <span>

namespace lumaro::remote {

enum class InjectionKind : std::uint8_t { Key = 0, Move = 1, Button = 2, Wheel = 3 };

inline constexpr std::uint16_t kWheelVertical = 0;
inline constexpr std::uint16_t kWheelHorizontal = 1;
// The absolute move range: 0 is the primary display's first pixel, 65535 its last.
inline constexpr std::int32_t kAbsoluteMax = 65535;

// One step of an injected batch, in the order of injection.
//   Key     code = scan code (0x100 for extended keys), down
//   Move    x, y = position on the primary display, 0 to 65535 each
//   Button  code = button index (0 left, 1 right, 2 middle), down
//   Wheel   code = kWheelVertical or kWheelHorizontal, y = amount in 120ths of a notch
//           (vertical: positive away from the user; horizontal: positive to the right)
struct InjectionStep {
  InjectionKind kind = InjectionKind::Key;
  std::uint16_t code = 0;
  bool down = false;
  std::int32_t x = 0;
  std::int32_t y = 0;

  friend bool operator==(const InjectionStep&, const InjectionStep&) = default;
};
static_assert(sizeof(InjectionStep) == 16);

// Where an injector's batches go: the platform's input injection (host_input.h), or a
// test's recorder. Injects the whole batch in order; raises when the platform refuses.
using InjectionSink = std::function<void(std::span<const InjectionStep>)>;

}  // namespace lumaro::remote
