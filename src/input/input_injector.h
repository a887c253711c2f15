#pragma once

#include <cstdint>
#include <set>

#include "input/injection_step.h"
#include "input/native_input.h"

namespace lumaro::remote {

// The Host's replay of one session's input: checks each event against the session's
// input authorisation epoch, turns it into a batch of injection steps for the sink and
// keeps track of what it left pressed, so that no key or button stays down on the Host
// after an authorisation change or the end of the session.
//
// Threads: used only by the Host session's control loop (and its owner at start and end);
// no lock of its own. The sink is called on the caller's thread.
class InputInjector {
 public:
  static constexpr const char* kZeroEpochText = "HID authorization requires nonzero epoch";

  explicit InputInjector(InjectionSink sink);
  // Releases everything held.
  ~InputInjector();
  InputInjector(const InputInjector&) = delete;
  InputInjector& operator=(const InputInjector&) = delete;

  // Releases everything held and drops the current epoch; then raises std::runtime_error
  // kZeroEpochText for an epoch of 0 (left unauthorised), otherwise events of `epoch` are
  // accepted from now on.
  void authorize(std::uint64_t epoch);
  // Releases everything held; no event is accepted afterwards.
  void revoke();

  // Injects the event as one batch. False, with nothing injected, when the injector is not
  // authorised, the event's epoch is not the current one, the button index is above 2,
  // the key code is not in the key table or the type is unknown. A release of a key that
  // is not held injects nothing (and returns true); a release of a button that is not held
  // injects only the move. The sink's error passes through.
  bool apply(const NativeInput& event);

  // One batch: a key-up for every held scan code (ascending), then a button-up for every
  // held button; the sink's errors are swallowed. Clears both sets and the wheel
  // remainders. Never raises.
  void releaseAll() noexcept;

  std::uint64_t epoch() const { return epoch_; }
  const std::set<std::uint16_t>& heldKeys() const { return heldKeys_; }
  const std::set<std::uint8_t>& heldButtons() const { return heldButtons_; }

 private:
  bool applyPointer(const NativeInput& event);
  bool applyKey(const NativeInput& event);
  void applyScroll(const NativeInput& event);
  void inject(std::span<const InjectionStep> steps);

  InjectionSink sink_;
  std::uint64_t epoch_ = 0;
  std::set<std::uint16_t> heldKeys_;
  std::set<std::uint8_t> heldButtons_;
  double horizontalRemainder_ = 0.0;
  double verticalRemainder_ = 0.0;
};

}  // namespace lumaro::remote
