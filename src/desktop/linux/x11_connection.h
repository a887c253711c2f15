#pragma once

#include <xcb/xcb.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <stdexcept>
#include <utility>

namespace lumaro::remote::platform {

// The server answered one of our requests with an X error.
class X11RequestError : public std::runtime_error {
 public:
  X11RequestError(std::uint8_t code, std::uint8_t majorOpcode, std::uint16_t minorOpcode);
  std::uint8_t code() const { return code_; }

 private:
  std::uint8_t code_;
};

// The connection to the X server is gone (server ended, socket error). Once
// raised, every later call on the same X11Connection raises it again without
// touching the connection.
class X11ConnectionLost : public std::runtime_error {
 public:
  X11ConnectionLost() : std::runtime_error("X connection lost") {}
};

struct X11Free {
  void operator()(void* p) const { std::free(p); }
};
// Replies and events are malloc'd by xcb and owned by the caller.
template <typename T>
using X11Reply = std::unique_ptr<T, X11Free>;
using X11Event = X11Reply<xcb_generic_event_t>;

// The one owner of a connection to $DISPLAY for the Host's X11 code: capture,
// the input-desktop check, input injection (XTest) and cursor capture
// (XFixes), which need the same display and primary output.
//
// Built on xcb rather than Xlib: every request is checked on its own (the
// error comes back with the reply or from xcb_request_check), so nothing here
// installs or depends on Xlib's process-wide error handlers, which SDL and
// other libraries in the same process also set; an X error never ends the
// process. A lost connection is seen through xcb_connection_has_error after
// each call; from then on the connection is only closed by the destructor.
//
// Threads: requests may be made from any thread (xcb serialises them); events
// are read by one thread only (pollEvent/waitForEvent). Every request method
// blocks until the server answers.
class X11Connection {
 public:
  // Connects to $DISPLAY; null when the display cannot be reached.
  static std::unique_ptr<X11Connection> open();
  ~X11Connection();
  X11Connection(const X11Connection&) = delete;
  X11Connection& operator=(const X11Connection&) = delete;

  bool lost() const { return lost_.load(std::memory_order_acquire); }

  // The default screen of the display (root window, root visual, size); the
  // data lives as long as this object.
  const xcb_screen_t& screen() const { return *screen_; }
  xcb_window_t root() const { return screen_->root; }
  const xcb_setup_t& setup() const { return *setup_; }

  // The server's answer about an extension (cached by xcb after the first
  // call); null when the server lacks it. Raises X11ConnectionLost.
  const xcb_query_extension_reply_t* extension(xcb_extension_t& id);

  // A new resource id. Raises X11ConnectionLost.
  std::uint32_t generateId();

  // Sends one request and waits for its reply, e.g.
  //   x.reply(xcb_randr_get_output_primary, xcb_randr_get_output_primary_reply, root).
  // Raises X11RequestError when the server answers with an error,
  // X11ConnectionLost when the connection is or becomes lost.
  template <typename Reply, typename Cookie, typename... Params, typename... Args>
  X11Reply<Reply> reply(Cookie (*request)(xcb_connection_t*, Params...),
                        Reply* (*wait)(xcb_connection_t*, Cookie, xcb_generic_error_t**),
                        Args&&... args) {
    return replyTo(send(request, std::forward<Args>(args)...), wait);
  }

  // The reply to a request sent with send(), raised like reply(); waits for the
  // server only when it has not answered yet. A request sent before another
  // round trip gets its answer with that one, so costs no wait of its own.
  template <typename Reply, typename Cookie>
  X11Reply<Reply> replyTo(Cookie cookie,
                          Reply* (*wait)(xcb_connection_t*, Cookie, xcb_generic_error_t**)) {
    ensureAlive();
    xcb_generic_error_t* error = nullptr;
    X11Reply<Reply> answer(wait(connection_, cookie, &error));
    raiseFor(error);
    if (!answer) markLostAndRaise();
    return answer;
  }

  // Drops the reply to a request sent with send() that will not be read, so
  // that it is not kept. Never raises.
  void discardReply(unsigned int sequence) noexcept {
    if (!lost()) xcb_discard_reply(connection_, sequence);
  }

  // Sends one request without a reply (pass the *_checked variant) and waits
  // until the server has processed it. Raises like reply().
  template <typename... Params, typename... Args>
  void check(xcb_void_cookie_t (*request)(xcb_connection_t*, Params...), Args&&... args) {
    checkSent(send(request, std::forward<Args>(args)...));
  }

  // Sends one request and returns without waiting: for a request without a
  // reply pass the *_checked variant, and checkSent() raises what the server
  // answered; for one with a reply, replyTo() takes it. Sent before a reply()
  // it costs no round trip of its own: once the later reply is in, the earlier
  // answer is known at once. Raises X11ConnectionLost.
  template <typename Cookie, typename... Params, typename... Args>
  Cookie send(Cookie (*request)(xcb_connection_t*, Params...), Args&&... args) {
    ensureAlive();
    const Cookie cookie = request(connection_, static_cast<Params>(std::forward<Args>(args))...);
    ensureSent();
    return cookie;
  }

  // The outcome of a request sent with send(), raised like check(); waits for
  // the server only when no later answer has arrived yet.
  void checkSent(xcb_void_cookie_t cookie) {
    ensureAlive();
    raiseFor(xcb_request_check(connection_, cookie));
  }

  // Sends a request whose outcome does not matter (freeing our own server
  // resources) without waiting; does nothing once the connection is lost and
  // never raises. An error it causes arrives as an event and is dropped.
  template <typename... Params, typename... Args>
  void release(xcb_void_cookie_t (*request)(xcb_connection_t*, Params...),
               Args&&... args) noexcept {
    if (lost()) return;
    request(connection_, static_cast<Params>(std::forward<Args>(args))...);
    if (xcb_flush(connection_) <= 0 || xcb_connection_has_error(connection_) != 0) markLost();
  }

  // The next event already received, null when there is none. Error events
  // (answers to requests sent unchecked) come through here too. Raises
  // X11ConnectionLost. One thread only.
  X11Event pollEvent();

  // Waits up to `wait` until an event may be ready for pollEvent; returns at
  // once when one is already queued. Raises X11ConnectionLost. One thread only.
  void waitForEvent(std::chrono::milliseconds wait);

 private:
  X11Connection(xcb_connection_t* connection, int screen);
  void ensureAlive() const;
  // After sending: a loss found while writing stops us before the wait.
  void ensureSent();
  void markLost() noexcept;
  [[noreturn]] void markLostAndRaise();
  // Takes ownership of error; raises X11RequestError for it, or
  // X11ConnectionLost when the connection failed meanwhile.
  void raiseFor(xcb_generic_error_t* error);

  xcb_connection_t* connection_;
  const xcb_setup_t* setup_ = nullptr;
  const xcb_screen_t* screen_ = nullptr;
  std::atomic<bool> lost_{false};
  X11Event held_;  // read from the socket by waitForEvent, not yet handed out
};

}  // namespace lumaro::remote::platform
