#include "testing/fake_notification_server.h"

#include <sys/stat.h>
#include <systemd/sd-bus.h>

#include <fstream>
#include <stdexcept>

namespace lumaro::remote::testing {

namespace {

constexpr const char* kName = "org.freedesktop.Notifications";
constexpr const char* kPath = "/org/freedesktop/Notifications";

std::string configFor(const std::filesystem::path& folder) {
  return R"(<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:path=)" +
         (folder / "bus").string() + R"(</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow user="*"/>
    <allow own="*"/>
    <allow send_destination="*"/>
    <allow receive_sender="*"/>
  </policy>
</busconfig>
)";
}

}  // namespace

struct FakeNotificationServer::Served {
  sd_bus* bus = nullptr;
  sd_bus_slot* object = nullptr;
  std::string action;
  std::uint32_t nextId = 1;
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<Shown> shown;
  ~Served() {
    sd_bus_slot_unref(object);
    sd_bus_flush_close_unref(bus);
  }
};

namespace {

using Served = FakeNotificationServer::Served;

int notify(sd_bus_message* m, void* userdata, sd_bus_error*) {
  auto& s = *static_cast<Served*>(userdata);
  const char* app = nullptr;
  std::uint32_t replaces = 0;
  const char* icon = nullptr;
  const char* summary = nullptr;
  const char* body = nullptr;
  int r = sd_bus_message_read(m, "susss", &app, &replaces, &icon, &summary, &body);
  char** actions = nullptr;
  if (r >= 0) r = sd_bus_message_read_strv(m, &actions);
  if (r < 0) return r;
  FakeNotificationServer::Shown shown;
  shown.id = s.nextId++;
  shown.summary = summary;
  shown.body = body;
  for (char** a = actions; a != nullptr && *a != nullptr; ++a) {
    shown.actions.emplace_back(*a);
    std::free(*a);
  }
  std::free(actions);
  r = sd_bus_reply_method_return(m, "u", shown.id);
  if (r >= 0 && !s.action.empty()) {
    r = sd_bus_emit_signal(s.bus, kPath, kName, "ActionInvoked", "us", shown.id, s.action.c_str());
  }
  {
    const std::lock_guard lock(s.mutex);
    s.shown.push_back(std::move(shown));
  }
  s.changed.notify_all();
  return r < 0 ? r : 1;
}

int closeNotification(sd_bus_message* m, void*, sd_bus_error*) {
  return sd_bus_reply_method_return(m, "");
}

int capabilities(sd_bus_message* m, void*, sd_bus_error*) {
  return sd_bus_reply_method_return(m, "as", 2, "actions", "body");
}

int serverInformation(sd_bus_message* m, void*, sd_bus_error*) {
  return sd_bus_reply_method_return(m, "ssss", "fake", "lumaro-tests", "1", "1.2");
}

const sd_bus_vtable kVtable[] = {
    SD_BUS_VTABLE_START(0),
    SD_BUS_METHOD("Notify", "susssasa{sv}i", "u", notify, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD("CloseNotification", "u", "", closeNotification, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD("GetCapabilities", "", "as", capabilities, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD("GetServerInformation", "", "ssss", serverInformation,
                  SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_VTABLE_END};

void check(int r, const char* step) {
  if (r < 0) throw std::runtime_error(std::string(step) + " failed: " + std::to_string(-r));
}

}  // namespace

FakeNotificationServer::FakeNotificationServer() {
  // Other users' programs reach the socket through the folder.
  ::chmod(folder_.path().c_str(), 0755);
  const std::filesystem::path config = folder_.path() / "bus.conf";
  std::ofstream(config) << configFor(folder_.path());
  daemon_ = std::make_unique<ChildProcess>(
      std::vector<std::string>{"dbus-daemon", "--config-file=" + config.string(), "--nofork",
                               "--nopidfile", "--nosyslog", "--print-address=1"});
  const auto line = daemon_->waitForLine("unix:", std::chrono::seconds(10));
  if (!line) throw std::runtime_error("dbus-daemon did not start: " + daemon_->output());
  address_ = *line;
}

FakeNotificationServer::~FakeNotificationServer() {
  thread_ = {};  // stops and joins the server before its bus goes
  served_.reset();
  daemon_.reset();
}

void FakeNotificationServer::serve(const std::string& action) {
  served_ = std::make_unique<Served>();
  Served& s = *served_;
  s.action = action;
  check(sd_bus_new(&s.bus), "sd_bus_new");
  check(sd_bus_set_address(s.bus, address_.c_str()), "sd_bus_set_address");
  check(sd_bus_set_bus_client(s.bus, 1), "sd_bus_set_bus_client");
  check(sd_bus_start(s.bus), "sd_bus_start");
  check(sd_bus_add_object_vtable(s.bus, &s.object, kPath, kName, kVtable, &s),
        "sd_bus_add_object_vtable");
  check(sd_bus_request_name(s.bus, kName, 0), "sd_bus_request_name");
  thread_ = std::jthread([&s](std::stop_token stop) {
    while (!stop.stop_requested()) {
      const int r = sd_bus_process(s.bus, nullptr);
      if (r < 0) return;
      if (r == 0) sd_bus_wait(s.bus, 100'000);
    }
  });
}

std::optional<FakeNotificationServer::Shown> FakeNotificationServer::waitForShown(
    std::chrono::milliseconds limit) {
  if (!served_) return std::nullopt;
  std::unique_lock lock(served_->mutex);
  if (!served_->changed.wait_for(lock, limit, [&] { return !served_->shown.empty(); })) {
    return std::nullopt;
  }
  return served_->shown.front();
}

}  // namespace lumaro::remote::testing
