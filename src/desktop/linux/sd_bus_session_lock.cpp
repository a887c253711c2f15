// SessionLock over systemd-logind on the system bus, through sd-bus.

#include <systemd/sd-bus.h>

#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "desktop/session_lock.h"

namespace lumaro::remote {

namespace {

constexpr const char* kLogind = "org.freedesktop.login1";
constexpr const char* kSessionInterface = "org.freedesktop.login1.Session";
constexpr std::uint64_t kCallTimeoutUs = 500'000;

struct BusUnref {
  void operator()(sd_bus* bus) const { sd_bus_flush_close_unref(bus); }
};
struct MessageUnref {
  void operator()(sd_bus_message* m) const { sd_bus_message_unref(m); }
};
using Bus = std::unique_ptr<sd_bus, BusUnref>;
using Message = std::unique_ptr<sd_bus_message, MessageUnref>;

// Frees the error's texts on every path.
struct BusError {
  // All members empty, as SD_BUS_ERROR_NULL sets them; that macro is a C
  // compound literal, which clang refuses in C++.
  sd_bus_error error{};
  BusError() = default;
  ~BusError() { sd_bus_error_free(&error); }
  BusError(const BusError&) = delete;
  BusError& operator=(const BusError&) = delete;
};

// ":0", ":0.0" and "host:0.1" name the display ":0" / "host:0": the screen
// number does not change which session owns it.
std::string_view withoutScreen(std::string_view display) {
  const auto colon = display.rfind(':');
  if (colon == std::string_view::npos) return display;
  const auto dot = display.find('.', colon);
  return dot == std::string_view::npos ? display : display.substr(0, dot);
}

std::optional<std::string> sessionDisplay(sd_bus* bus, const char* path) {
  BusError error;
  char* value = nullptr;
  if (sd_bus_get_property_string(bus, kLogind, path, kSessionInterface, "Display", &error.error,
                                 &value) < 0) {
    return std::nullopt;
  }
  std::string display(value);
  std::free(value);
  return display;
}

// Asking the name directly would make the bus start logind where it can be
// activated; a lock check must not do that.
bool logindRunning(sd_bus* bus) {
  BusError error;
  sd_bus_message* raw = nullptr;
  if (sd_bus_call_method(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                         "org.freedesktop.DBus", "NameHasOwner", &error.error, &raw, "s",
                         kLogind) < 0) {
    return false;
  }
  const Message reply(raw);
  int owned = 0;
  return sd_bus_message_read(reply.get(), "b", &owned) > 0 && owned != 0;
}

// The object path of the session whose Display is ours, if any.
std::optional<std::string> findSession(sd_bus* bus, std::string_view ourDisplay) {
  if (!logindRunning(bus)) return std::nullopt;
  BusError error;
  sd_bus_message* raw = nullptr;
  if (sd_bus_call_method(bus, kLogind, "/org/freedesktop/login1", "org.freedesktop.login1.Manager",
                         "ListSessions", &error.error, &raw, "") < 0) {
    return std::nullopt;
  }
  const Message reply(raw);
  if (sd_bus_message_enter_container(reply.get(), SD_BUS_TYPE_ARRAY, "(susso)") < 0) {
    return std::nullopt;
  }
  for (;;) {
    const char* id = nullptr;
    std::uint32_t uid = 0;
    const char* user = nullptr;
    const char* seat = nullptr;
    const char* path = nullptr;
    const int r = sd_bus_message_read(reply.get(), "(susso)", &id, &uid, &user, &seat, &path);
    if (r <= 0) return std::nullopt;  // end of the list, or a malformed reply
    const auto display = sessionDisplay(bus, path);
    if (display && !display->empty() && withoutScreen(*display) == ourDisplay) return path;
  }
}

// The bus connection and the session's object path, both found at construction; without
// either, nothing is ever locked.
class SdBusSessionLock final : public SessionLock {
 public:
  SdBusSessionLock() {
    const char* display = std::getenv("DISPLAY");
    if (display == nullptr || *display == '\0') return;
    sd_bus* raw = nullptr;
    // Honours DBUS_SYSTEM_BUS_ADDRESS.
    if (sd_bus_open_system(&raw) < 0) return;
    Bus bus(raw);
    sd_bus_set_method_call_timeout(bus.get(), kCallTimeoutUs);
    auto path = findSession(bus.get(), withoutScreen(display));
    if (!path) return;
    bus_ = std::move(bus);
    path_ = std::move(*path);
  }

  bool locked() override {
    if (!bus_) return false;
    BusError error;
    int value = 0;
    if (sd_bus_get_property_trivial(bus_.get(), kLogind, path_.c_str(), kSessionInterface,
                                    "LockedHint", &error.error, 'b', &value) < 0) {
      return false;
    }
    return value != 0;
  }

 private:
  Bus bus_;
  std::string path_;
};

}  // namespace

std::unique_ptr<SessionLock> openSessionLock() { return std::make_unique<SdBusSessionLock>(); }

}  // namespace lumaro::remote
