/*
 * Runs a private dbus-daemon and points DBUS_SYSTEM_BUS_ADDRESS at it for the object's life, then
 * serves a small org.freedesktop.login1 on that bus. The constructor starts the daemon from a
 * temporary config and reads its printed address; serve builds the Served state, registers the
 * manager and one object per session, takes the name and runs sd_bus_process on a jthread.
 * setLocked changes a session's LockedHint under the mutex the property callback also takes. The
 * destructor undoes this in reverse: thread, bus connection, environment, daemon, config file.
 */
#include "testing/fake_logind.h"

#include <systemd/sd-bus.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace lumaro::remote::testing {

namespace {

// Listens on a fresh socket under /tmp and allows any user to own, send and receive anything, so
// an unprivileged test can take the login1 name.
constexpr const char* kConfig =
    R"(<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <listen>unix:tmpdir=/tmp</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow user="*"/>
    <allow own="*"/>
    <allow send_destination="*"/>
    <allow receive_sender="*"/>
  </policy>
</busconfig>
)";

}  // namespace

// The bus connection and the sessions; the connection is used by the service
// thread only, the lock states also by setLocked under the mutex.
struct FakeLogind::Served {
  // owner lets the property callback, which gets only the entry as userdata, reach the shared
  // mutex.
  struct Entry {
    FakeLogind::Session session;
    std::string path;
    Served* owner = nullptr;
  };
  sd_bus* bus = nullptr;
  std::mutex mutex;
  std::vector<Entry> entries;  // sized once before any callback can run

  // Flushes pending replies before closing the connection.
  ~Served() {
    if (bus != nullptr) sd_bus_flush_close_unref(bus);
  }
};

namespace {

using Entry = FakeLogind::Served::Entry;

// Each row is id, uid 0, "root", "seat0" and the object path. Once r is negative the remaining
// steps are skipped and that error goes back to sd-bus; 1 tells it the reply was sent here. Ids
// and paths never change after serve, so no lock is taken.
int listSessions(sd_bus_message* call, void* userdata, sd_bus_error*) {
  auto& entries = *static_cast<std::vector<Entry>*>(userdata);
  sd_bus_message* reply = nullptr;
  int r = sd_bus_message_new_method_return(call, &reply);
  if (r < 0) return r;
  r = sd_bus_message_open_container(reply, SD_BUS_TYPE_ARRAY, "(susso)");
  for (const Entry& e : entries) {
    if (r >= 0) {
      r = sd_bus_message_append(reply, "(susso)", e.session.id.c_str(), 0u, "root", "seat0",
                                e.path.c_str());
    }
  }
  if (r >= 0) r = sd_bus_message_close_container(reply);
  if (r >= 0) r = sd_bus_send(nullptr, reply, nullptr);
  sd_bus_message_unref(reply);
  return r < 0 ? r : 1;
}

// One callback serves both properties: "Display" gives the display text, any other name the locked
// flag.
int property(sd_bus*, const char*, const char*, const char* name, sd_bus_message* reply,
             void* userdata, sd_bus_error*) {
  auto& entry = *static_cast<Entry*>(userdata);
  // setLocked writes locked from the test thread while this runs on the service thread.
  const std::lock_guard lock(entry.owner->mutex);
  if (std::string_view(name) == "Display") {
    return sd_bus_message_append(reply, "s", entry.session.display.c_str());
  }
  return sd_bus_message_append(reply, "b", entry.session.locked ? 1 : 0);
}

const sd_bus_vtable kManager[] = {
    SD_BUS_VTABLE_START(0),
    SD_BUS_METHOD("ListSessions", "", "a(susso)", listSessions, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_VTABLE_END};

const sd_bus_vtable kSession[] = {
    SD_BUS_VTABLE_START(0), SD_BUS_PROPERTY("Display", "s", property, 0, 0),
    SD_BUS_PROPERTY("LockedHint", "b", property, 0, 0), SD_BUS_VTABLE_END};

// Turns a negative sd-bus result into an exception naming the step.
void check(int r, const char* step) {
  if (r < 0) throw std::runtime_error(std::string("fake logind: ") + step + " failed");
}

}  // namespace

// Only checks that a file called dbus-daemon exists in some non-empty PATH entry.
bool FakeLogind::available() {
  const char* path = std::getenv("PATH");
  std::istringstream dirs(path != nullptr ? path : "/usr/bin:/bin");
  std::string dir;
  while (std::getline(dirs, dir, ':')) {
    std::error_code ec;
    if (!dir.empty() && std::filesystem::exists(std::filesystem::path(dir) / "dbus-daemon", ec)) {
      return true;
    }
  }
  return false;
}

FakeLogind::FakeLogind() {
  // The pid and object address in the name keep fakes in other processes or objects from sharing
  // one file.
  configPath_ = (std::filesystem::temp_directory_path() /
                 ("lumaro-fake-logind-" + std::to_string(::getpid()) + "-" +
                  std::to_string(reinterpret_cast<std::uintptr_t>(this)) + ".conf"))
                    .string();
  std::ofstream(configPath_) << kConfig;
  daemon_ = std::make_unique<ChildProcess>(
      std::vector<std::string>{"dbus-daemon", "--config-file=" + configPath_, "--nofork",
                               "--nopidfile", "--nosyslog", "--print-address=1"});
  // --print-address=1 writes the bus address to stdout, which the child's pipe captures.
  const auto line = daemon_->waitForLine("unix:", std::chrono::seconds(10));
  if (!line) {
    std::filesystem::remove(configPath_);
    throw std::runtime_error("dbus-daemon did not start: " + daemon_->output());
  }
  address_ = *line;
  // Saved so the destructor can put back the caller's setting.
  if (const char* current = std::getenv("DBUS_SYSTEM_BUS_ADDRESS")) previousAddress_ = current;
  ::setenv("DBUS_SYSTEM_BUS_ADDRESS", address_.c_str(), 1);
}

FakeLogind::~FakeLogind() {
  thread_ = {};  // stops and joins the service before its bus goes
  // The bus connection closes before the daemon it talks to is killed.
  served_.reset();
  if (previousAddress_) {
    ::setenv("DBUS_SYSTEM_BUS_ADDRESS", previousAddress_->c_str(), 1);
  } else {
    ::unsetenv("DBUS_SYSTEM_BUS_ADDRESS");
  }
  daemon_.reset();
  std::error_code ec;
  // The error code keeps a missing file from throwing in the destructor.
  std::filesystem::remove(configPath_, ec);
}

void FakeLogind::serve(std::vector<Session> sessions) {
  served_ = std::make_unique<Served>();
  Served& s = *served_;
  for (Session& session : sessions) {
    // The id becomes the last element of an object path, so it must be valid there or the
    // registration below throws.
    std::string path = "/org/freedesktop/login1/session/" + session.id;
    s.entries.push_back(Entry{std::move(session), std::move(path), &s});
  }
  // Opens the bus that the constructor named in DBUS_SYSTEM_BUS_ADDRESS.
  check(sd_bus_open_system(&s.bus), "connect");
  check(sd_bus_add_object_vtable(s.bus, nullptr, "/org/freedesktop/login1",
                                 "org.freedesktop.login1.Manager", kManager, &s.entries),
        "add manager");
  // Each vtable's userdata is the entry's address, so entries must not grow after this loop.
  for (Entry& e : s.entries) {
    check(sd_bus_add_object_vtable(s.bus, nullptr, e.path.c_str(), "org.freedesktop.login1.Session",
                                   kSession, &e),
          "add session");
  }
  // The name is taken only after every object is registered, so a client that finds it sees all
  // sessions.
  check(sd_bus_request_name(s.bus, "org.freedesktop.login1", 0), "own the name");
  // The thread holds s by reference, which is why the destructor stops it before resetting
  // served_.
  thread_ = std::jthread([&s](std::stop_token stop) {
    while (!stop.stop_requested()) {
      const int r = sd_bus_process(s.bus, nullptr);
      if (r < 0) return;
      // Bounded so a stop is seen within 50 ms.
      if (r == 0) sd_bus_wait(s.bus, 50'000);
    }
  });
}

// Needs serve to have run; an unknown id changes nothing, and every entry with a matching id
// changes.
void FakeLogind::setLocked(const std::string& id, bool locked) {
  const std::lock_guard lock(served_->mutex);
  for (Served::Entry& e : served_->entries) {
    if (e.session.id == id) e.session.locked = locked;
  }
}

}  // namespace lumaro::remote::testing
