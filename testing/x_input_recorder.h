#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

struct _XDisplay;

namespace lumaro::remote::testing {

// An X client that records the input arriving on $DISPLAY, the way an application on the
// Host sees injected keys and clicks: a window covering the whole screen (override-
// redirect, so no window manager is needed) that has the keyboard focus and selects key,
// button and pointer-motion events. Opens its own connection; one thread.
class XInputRecorder {
 public:
  struct Event {
    enum class Type { KeyDown, KeyUp, ButtonDown, ButtonUp, Motion };
    Type type;
    std::string keysym;   // key events: the keysym name of the key's unshifted level
    unsigned button = 0;  // button events: the X button number
    int x = 0;            // root position of the pointer at the event
    int y = 0;
    bool synthetic = false;  // sent by XSendEvent rather than real (or XTest) input

    // "press a", "release Control_R", "press 1 at 10,20", "move 5,6"; " (synthetic)" added
    // for an event that is not real input.
    std::string text() const;
  };

  // Throws std::runtime_error when the display cannot be opened.
  XInputRecorder();
  ~XInputRecorder();
  XInputRecorder(const XInputRecorder&) = delete;
  XInputRecorder& operator=(const XInputRecorder&) = delete;

  // The next event, waiting up to `wait`; nothing when none came.
  std::optional<Event> next(std::chrono::milliseconds wait = std::chrono::seconds(5));
  // The next `count` key and button events (pointer motion is skipped), waiting up to
  // `wait` in all; fewer when the time runs out.
  std::vector<Event> collect(std::size_t count,
                             std::chrono::milliseconds wait = std::chrono::seconds(5));
  // collect() as texts.
  std::vector<std::string> collectTexts(std::size_t count,
                                        std::chrono::milliseconds wait = std::chrono::seconds(5));
  // Drops every event received so far.
  void discard();

  // What the server holds pressed now: keysym names of pressed keys and the pointer's
  // pressed buttons (1 to 5), whichever client pressed them.
  std::vector<std::string> pressedKeys();
  std::vector<unsigned> pressedButtons();
  // The pointer's root position now.
  std::pair<int, int> pointer();

 private:
  _XDisplay* display_ = nullptr;
  unsigned long window_ = 0;
};

}  // namespace lumaro::remote::testing
