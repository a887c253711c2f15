#include "desktop/linux/x11_connection.h"

#include <poll.h>

#include <algorithm>
#include <mutex>
#include <string>

namespace lumaro::remote::platform {

X11RequestError::X11RequestError(std::uint8_t code, std::uint8_t majorOpcode,
                                 std::uint16_t minorOpcode)
    : std::runtime_error("X error " + std::to_string(code) + " (request " +
                         std::to_string(majorOpcode) + "." + std::to_string(minorOpcode) + ")"),
      code_(code) {}

std::unique_ptr<X11Connection> X11Connection::open() {
  int screen = 0;
  xcb_connection_t* connection = nullptr;
  {
    // xcb_connect reads the authority file through libXau, whose XauFileName keeps its
    // answer in a static buffer: a session's video thread and its desktop check connect
    // at the same time, so connects take turns.
    static std::mutex connectMutex;
    const std::lock_guard lock(connectMutex);
    connection = xcb_connect(nullptr, &screen);
  }
  // xcb_connect never returns null; a failed connect is an error object that
  // must still be given to xcb_disconnect.
  if (xcb_connection_has_error(connection) != 0) {
    xcb_disconnect(connection);
    return nullptr;
  }
  auto owner = std::unique_ptr<X11Connection>(new X11Connection(connection, screen));
  if (owner->screen_ == nullptr) return nullptr;
  return owner;
}

X11Connection::X11Connection(xcb_connection_t* connection, int screen)
    : connection_(connection), setup_(xcb_get_setup(connection)) {
  for (auto it = xcb_setup_roots_iterator(setup_); it.rem > 0; xcb_screen_next(&it), --screen) {
    if (screen == 0) {
      screen_ = it.data;
      break;
    }
  }
}

// Closing frees xcb's memory and the socket, also after a loss; it sends
// nothing to a lost server.
X11Connection::~X11Connection() { xcb_disconnect(connection_); }

void X11Connection::ensureAlive() const {
  if (lost()) throw X11ConnectionLost();
}

void X11Connection::ensureSent() {
  if (xcb_connection_has_error(connection_) != 0) markLostAndRaise();
}

void X11Connection::markLost() noexcept { lost_.store(true, std::memory_order_release); }

void X11Connection::markLostAndRaise() {
  markLost();
  throw X11ConnectionLost();
}

void X11Connection::raiseFor(xcb_generic_error_t* error) {
  const X11Reply<xcb_generic_error_t> owned(error);
  if (xcb_connection_has_error(connection_) != 0) markLostAndRaise();
  if (owned) throw X11RequestError(owned->error_code, owned->major_code, owned->minor_code);
}

const xcb_query_extension_reply_t* X11Connection::extension(xcb_extension_t& id) {
  ensureAlive();
  const xcb_query_extension_reply_t* data = xcb_get_extension_data(connection_, &id);
  if (xcb_connection_has_error(connection_) != 0 || data == nullptr) markLostAndRaise();
  return data->present != 0 ? data : nullptr;
}

std::uint32_t X11Connection::generateId() {
  ensureAlive();
  const std::uint32_t id = xcb_generate_id(connection_);
  if (id == static_cast<std::uint32_t>(-1) || xcb_connection_has_error(connection_) != 0) {
    markLostAndRaise();
  }
  return id;
}

X11Event X11Connection::pollEvent() {
  if (held_) return std::move(held_);
  ensureAlive();
  X11Event event(xcb_poll_for_event(connection_));
  if (!event && xcb_connection_has_error(connection_) != 0) markLostAndRaise();
  return event;
}

void X11Connection::waitForEvent(std::chrono::milliseconds wait) {
  if (held_) return;
  ensureAlive();
  // Replies waited for since the last pollEvent may have read events off the
  // socket into xcb's queue, where poll() no longer sees them.
  held_.reset(xcb_poll_for_queued_event(connection_));
  if (held_) return;
  if (xcb_connection_has_error(connection_) != 0) markLostAndRaise();
  if (xcb_flush(connection_) <= 0) markLostAndRaise();
  pollfd fd{xcb_get_file_descriptor(connection_), POLLIN, 0};
  ::poll(&fd, 1, static_cast<int>(std::max<std::chrono::milliseconds::rep>(wait.count(), 0)));
}

}  // namespace lumaro::remote::platform
