#pragma once

#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "testing/child_process.h"
#include "testing/temp_directory.h"

namespace lumaro::remote::testing {

// A private session bus (its own dbus-daemon on a socket in a folder of its own, so
// that programs in other network namespaces and of other users reach it; it admits
// every user, so that the code under test is what refuses them) and, once serve() is
// called, a desktop notification server on it: org.freedesktop.Notifications with
// Notify, CloseNotification, GetCapabilities and GetServerInformation. Each Notify is
// recorded and answered with a new id; the server then invokes the action it was told
// to (ActionInvoked), as a user clicking the button would.
class FakeNotificationServer {
 public:
  struct Shown {
    std::uint32_t id = 0;
    std::string summary;
    std::string body;
    std::vector<std::string> actions;
  };

  // Starts the bus only. Throws std::runtime_error when the daemon does not come up.
  FakeNotificationServer();
  ~FakeNotificationServer();
  FakeNotificationServer(const FakeNotificationServer&) = delete;
  FakeNotificationServer& operator=(const FakeNotificationServer&) = delete;

  // Claims the name and answers on a thread of its own; every notification is answered
  // with the action key (empty: none). Returns once the name is owned. Call once.
  void serve(const std::string& action);

  // The first notification shown, waiting up to limit for it.
  std::optional<Shown> waitForShown(std::chrono::milliseconds limit);

  const std::string& address() const { return address_; }

  struct Served;

 private:
  TempDirectory folder_{"lumaro-session-bus"};
  std::unique_ptr<ChildProcess> daemon_;
  std::string address_;
  std::unique_ptr<Served> served_;
  std::jthread thread_;
};

}  // namespace lumaro::remote::testing
