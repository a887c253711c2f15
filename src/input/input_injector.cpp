/*
 * Replays authorised NativeInput events as batches of injection steps for the sink, and keeps the
 * pressed keys and buttons in ordered sets so that releaseAll can send an up for each one.
 * authorize and revoke both call releaseAll before changing epoch_, and apply drops any event
 * whose epoch differs. Scroll amounts are added to double remainders, and only their whole parts
 * are injected.
 */
#include "input/input_injector.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <utility>
#include <vector>

#include "input/key_table.h"

namespace lumaro::remote {
namespace {

// Per-event clamp in Viewer units: 400 units times 3 gives at most 1200 per axis per event.
constexpr std::int32_t kMaxScrollUnits = 400;
// 40 units become a wheel delta of 120.
constexpr int kWheelDeltaPerUnit = 3;

// lround(clamp(value, 0, 1) * 65535); a value that is not a number counts as 0.
std::int32_t absolute(double value) {
  // NaN compares false, so it lands here together with zero and negative values.
  if (!(value > 0.0)) return 0;
  if (value >= 1.0) return kAbsoluteMax;
  // Example: 0.5 * 65535 = 32767.5, which lround rounds away from zero to 32768.
  return static_cast<std::int32_t>(std::lround(value * kAbsoluteMax));
}

// Takes the integer part (toward zero) out of the remainder.
std::int32_t takeWhole(double& remainder) {
  // Truncates toward zero, so -2.5 gives -2 and leaves -0.5, the mirror of 2.5.
  const double whole = std::trunc(remainder);
  remainder -= whole;
  return static_cast<std::int32_t>(whole);
}

}  // namespace

InputInjector::InputInjector(InjectionSink sink) : sink_(std::move(sink)) {}

InputInjector::~InputInjector() { releaseAll(); }

void InputInjector::authorize(std::uint64_t epoch) {
  // Releases before clearing the epoch and before the zero check, so even a refused authorisation
  // leaves nothing held and the injector unauthorised.
  releaseAll();
  epoch_ = 0;
  if (epoch == 0) throw std::runtime_error(kZeroEpochText);
  epoch_ = epoch;
}

void InputInjector::revoke() {
  releaseAll();
  epoch_ = 0;
}

bool InputInjector::apply(const NativeInput& event) {
  // A zero epoch_ means unauthorised, so no event passes, including one carrying epoch 0.
  if (epoch_ == 0 || event.epoch != epoch_) return false;
  switch (event.type) {
    case kInputMove:
    case kInputButton:
      return applyPointer(event);
    case kInputKey:
      return applyKey(event);
    case kInputScroll:
      // Always accepted, even when both amounts are zero and nothing is injected.
      applyScroll(event);
      return true;
    default:
      return false;
  }
}

bool InputInjector::applyPointer(const NativeInput& event) {
  std::vector<InjectionStep> batch;
  // The move goes first so that a press lands at the event's own position.
  batch.push_back({InjectionKind::Move, 0, false, absolute(event.x), absolute(event.y)});
  if (event.type == kInputMove) {
    inject(batch);
    return true;
  }
  // Checked before anything is injected, so an out-of-range index sends not even the move.
  if (event.button > kButtonMiddle) return false;
  if (event.down) {
    // Recorded before injecting; if the sink throws, the button still counts as held and a later
    // releaseAll sends its up.
    heldButtons_.insert(event.button);
  } else if (!heldButtons_.contains(event.button)) {
    inject(batch);
    return true;
  }
  // The set is erased only after inject returns, so a refused release stays held for releaseAll.
  batch.push_back({InjectionKind::Button, event.button, event.down, 0, 0});
  inject(batch);
  if (!event.down) heldButtons_.erase(event.button);
  return true;
}

bool InputInjector::applyKey(const NativeInput& event) {
  const auto key = keyForKeyCode(event.keyCode);
  if (!key) return false;
  if (event.down) {
    // A repeated key-down leaves the set unchanged but still injects another key-down.
    heldKeys_.insert(key->scanCode);
  } else if (!heldKeys_.contains(key->scanCode)) {
    return true;
  }
  const InjectionStep step{InjectionKind::Key, key->scanCode, event.down, 0, 0};
  inject({&step, 1});
  if (!event.down) heldKeys_.erase(key->scanCode);
  return true;
}

void InputInjector::applyScroll(const NativeInput& event) {
  // Clamping before the conversion keeps the product small; the int32 minimum becomes -400 and
  // then -1200.
  horizontalRemainder_ +=
      static_cast<double>(std::clamp(event.scrollX, -kMaxScrollUnits, kMaxScrollUnits)) *
      kWheelDeltaPerUnit;
  verticalRemainder_ +=
      static_cast<double>(std::clamp(event.scrollY, -kMaxScrollUnits, kMaxScrollUnits)) *
      kWheelDeltaPerUnit;
  const std::int32_t horizontal = takeWhole(horizontalRemainder_);
  const std::int32_t vertical = takeWhole(verticalRemainder_);
  std::vector<InjectionStep> batch;
  // The Viewer's horizontal units run opposite to the wheel's tilt.
  if (horizontal != 0)
    batch.push_back({InjectionKind::Wheel, kWheelHorizontal, false, 0, -horizontal});
  if (vertical != 0) batch.push_back({InjectionKind::Wheel, kWheelVertical, false, 0, vertical});
  inject(batch);
}

void InputInjector::inject(std::span<const InjectionStep> steps) {
  // Empty batches never reach the sink, so no-op events and releasing with nothing held call
  // nothing.
  if (!steps.empty()) sink_(steps);
}

void InputInjector::releaseAll() noexcept {
  std::vector<InjectionStep> batch;
  try {
    // reserve may throw, so it sits inside the try to keep releaseAll noexcept.
    batch.reserve(heldKeys_.size() + heldButtons_.size());
    // std::set iterates in ascending order, so key-ups come in ascending scan-code order and
    // button-ups follow in ascending order.
    for (const std::uint16_t scan : heldKeys_)
      batch.push_back({InjectionKind::Key, scan, false, 0, 0});
    for (const std::uint8_t button : heldButtons_) {
      batch.push_back({InjectionKind::Button, button, false, 0, 0});
    }
    inject(batch);
  } catch (...) {
    // The platform may refuse (its display gone, a secure desktop): what it refused is
    // not held by us any more either way.
  }
  // Cleared even when the sink refused.
  heldKeys_.clear();
  heldButtons_.clear();
  horizontalRemainder_ = 0.0;
  verticalRemainder_ = 0.0;
}

}  // namespace lumaro::remote
