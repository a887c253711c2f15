/*
 * Records the X input that reaches a full-screen override-redirect window on the recorder's own
 * display connection, and turns it into comparable texts. The constructor creates, raises and
 * focuses the window, so key, button and motion events are delivered to it. next() drains Xlib's
 * queue, translating those event types and dropping all others, and it sleeps on the connection's
 * socket until its deadline. collect() and collectTexts() build on next() against one shared
 * deadline. pressedKeys(), pressedButtons() and pointer() query the server's current state instead
 * of reading events. Every method shares display_ and window_.
 */
#include "testing/x_input_recorder.h"

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <poll.h>

#include <algorithm>
#include <stdexcept>

namespace lumaro::remote::testing {

namespace {

// Uses group 0, level 0 of the keycode, so a letter typed with Shift held still reads "a". Falls
// back to "keycode N" when the key has no symbol or the symbol has no name.
std::string keysymName(Display* display, unsigned keycode) {
  const KeySym sym = XkbKeycodeToKeysym(display, static_cast<KeyCode>(keycode), 0, 0);
  const char* name = sym == NoSymbol ? nullptr : XKeysymToString(sym);
  return name != nullptr ? name : "keycode " + std::to_string(keycode);
}

}  // namespace

std::string XInputRecorder::Event::text() const {
  // Only the button cases use this suffix. Motion prints its own coordinates without "at".
  const auto at = " at " + std::to_string(x) + "," + std::to_string(y);
  std::string out;
  switch (type) {
    case Type::KeyDown:
      out = "press " + keysym;
      break;
    case Type::KeyUp:
      out = "release " + keysym;
      break;
    case Type::ButtonDown:
      out = "press " + std::to_string(button) + at;
      break;
    case Type::ButtonUp:
      out = "release " + std::to_string(button) + at;
      break;
    case Type::Motion:
      out = "move " + std::to_string(x) + "," + std::to_string(y);
      break;
  }
  return synthetic ? out + " (synthetic)" : out;
}

// Throws only when the display cannot be opened. The later window, focus and sync calls are not
// checked.
XInputRecorder::XInputRecorder() {
  display_ = XOpenDisplay(nullptr);
  if (display_ == nullptr) throw std::runtime_error("XInputRecorder: cannot open display");
  const int screen = DefaultScreen(display_);
  XSetWindowAttributes attributes{};
  attributes.override_redirect = True;
  attributes.event_mask =
      KeyPressMask | KeyReleaseMask | ButtonPressMask | ButtonReleaseMask | PointerMotionMask;
  // The window spans the whole root from 0,0, so every pointer position falls inside it.
  window_ =
      XCreateWindow(display_, RootWindow(display_, screen), 0, 0,
                    static_cast<unsigned>(DisplayWidth(display_, screen)),
                    static_cast<unsigned>(DisplayHeight(display_, screen)), 0, CopyFromParent,
                    InputOutput, CopyFromParent, CWOverrideRedirect | CWEventMask, &attributes);
  XMapRaised(display_, window_);
  XSync(display_, False);
  // Mapping is asynchronous for the focus: wait until the window is viewable.
  for (int i = 0; i < 200; ++i) {
    XWindowAttributes state{};
    XGetWindowAttributes(display_, window_, &state);
    if (state.map_state == IsViewable) break;
    // Waits at most 200 rounds of 5 ms (about one second), then goes on to set the focus even if
    // the window is still not viewable.
    poll(nullptr, 0, 5);
  }
  // Key events go to the focus window, so the window must hold focus. RevertToParent hands focus
  // back to the root if the window goes away.
  XSetInputFocus(display_, window_, RevertToParent, CurrentTime);
  XSync(display_, False);
}

// The window id belongs to this connection, so it is destroyed before the connection is closed.
XInputRecorder::~XInputRecorder() {
  XDestroyWindow(display_, window_);
  XCloseDisplay(display_);
}

std::optional<XInputRecorder::Event> XInputRecorder::next(std::chrono::milliseconds wait) {
  const auto deadline = std::chrono::steady_clock::now() + wait;
  while (true) {
    // Drains events Xlib already holds before waiting. With a zero wait, queued events are still
    // returned.
    while (XPending(display_) > 0) {
      XEvent raw;
      XNextEvent(display_, &raw);
      Event event{};
      switch (raw.type) {
        case KeyPress:
        case KeyRelease:
          event.type = raw.type == KeyPress ? Event::Type::KeyDown : Event::Type::KeyUp;
          event.keysym = keysymName(display_, raw.xkey.keycode);
          event.x = raw.xkey.x_root;
          event.y = raw.xkey.y_root;
          event.synthetic = raw.xkey.send_event != 0;
          return event;
        case ButtonPress:
        case ButtonRelease:
          event.type = raw.type == ButtonPress ? Event::Type::ButtonDown : Event::Type::ButtonUp;
          event.button = raw.xbutton.button;
          event.x = raw.xbutton.x_root;
          event.y = raw.xbutton.y_root;
          event.synthetic = raw.xbutton.send_event != 0;
          return event;
        case MotionNotify:
          event.type = Event::Type::Motion;
          event.x = raw.xmotion.x_root;
          event.y = raw.xmotion.y_root;
          event.synthetic = raw.xmotion.send_event != 0;
          return event;
        default:
          break;
      }
    }
    // The remaining time is recomputed on each round. After poll wakes, because the socket is
    // readable or the time ran out, XPending reads the new data or the deadline check ends the
    // call.
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return std::nullopt;
    pollfd fd{ConnectionNumber(display_), POLLIN, 0};
    poll(&fd, 1, static_cast<int>(left.count()));
  }
}

// Motion events do not count toward `count`. For example, with count 2 and the stream motion,
// KeyDown, motion, KeyUp, the call returns the two key events.
std::vector<XInputRecorder::Event> XInputRecorder::collect(std::size_t count,
                                                           std::chrono::milliseconds wait) {
  const auto deadline = std::chrono::steady_clock::now() + wait;
  std::vector<Event> events;
  while (events.size() < count) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    // A negative remainder is clamped to 0, so the last call still returns events already queued
    // without waiting.
    const auto event = next(std::max(left, std::chrono::milliseconds(0)));
    if (!event) break;
    if (event->type != Event::Type::Motion) events.push_back(*event);
  }
  return events;
}

std::vector<std::string> XInputRecorder::collectTexts(std::size_t count,
                                                      std::chrono::milliseconds wait) {
  std::vector<std::string> texts;
  for (const Event& event : collect(count, wait)) texts.push_back(event.text());
  return texts;
}

// With discard set to True, XSync flushes and waits until the server has handled every request,
// then drops all events in Xlib's queue.
void XInputRecorder::discard() { XSync(display_, True); }

// XQueryKeymap fills a 256-bit vector with bit code%8 of byte code/8 per keycode. For example,
// keycode 38 is bit 6 of byte 4.
std::vector<std::string> XInputRecorder::pressedKeys() {
  char keys[32];
  XQueryKeymap(display_, keys);
  std::vector<std::string> names;
  for (unsigned code = 0; code < 256; ++code) {
    if ((keys[code / 8] >> (code % 8)) & 1) names.push_back(keysymName(display_, code));
  }
  return names;
}

// Button1Mask to Button5Mask are consecutive bits, so for button 3, Button1Mask << 2 equals
// Button3Mask.
std::vector<unsigned> XInputRecorder::pressedButtons() {
  Window root = 0, child = 0;
  int rootX = 0, rootY = 0, x = 0, y = 0;
  unsigned mask = 0;
  XQueryPointer(display_, DefaultRootWindow(display_), &root, &child, &rootX, &rootY, &x, &y,
                &mask);
  std::vector<unsigned> buttons;
  for (unsigned button = 1; button <= 5; ++button) {
    if (mask & (Button1Mask << (button - 1))) buttons.push_back(button);
  }
  return buttons;
}

// Root coordinates are reported whichever window holds the pointer.
std::pair<int, int> XInputRecorder::pointer() {
  Window root = 0, child = 0;
  int rootX = 0, rootY = 0, x = 0, y = 0;
  unsigned mask = 0;
  XQueryPointer(display_, DefaultRootWindow(display_), &root, &child, &rootX, &rootY, &x, &y,
                &mask);
  return {rootX, rootY};
}

}  // namespace lumaro::remote::testing
