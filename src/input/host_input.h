#pragma once

#include <memory>
#include <span>

#include "input/injection_step.h"

namespace lumaro::remote {

// The Host's platform input service: injection of step batches onto the local display
// (X11: XTest). Whether that display's input goes to the user's normal desktop is asked
// of desktop/input_desktop.h. A Wayland or Windows file can sit beside the X11 one.
//
// Threads: one thread at a time (the Host session's control loop). Connects to the display
// on first use and again after the connection was lost; never at construction.
class HostInput {
 public:
  static constexpr const char* kRefusedText =
      "HID SendInput failed (desktop/UIPI protection); control stopped";

  virtual ~HostInput() = default;

  // Injects the batch in order and waits until the display has taken it. Raises
  // std::runtime_error kRefusedText when the display cannot be reached or refuses a step.
  virtual void inject(std::span<const InjectionStep> steps) = 0;
};

// The platform's implementation on $DISPLAY.
std::unique_ptr<HostInput> openHostInput();

}  // namespace lumaro::remote
