#pragma once

// The pairing question as a desktop notification (org.freedesktop.Notifications) with
// Accept and Decline actions. Only the server that showed the notification can answer
// it: an ActionInvoked from any other connection, or for another notification, is
// ignored. Without a notification server the call fails, which is logged, and the
// question waits for a front end until it expires.

#include <systemd/sd-bus.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "app/snapshot.h"

namespace lumaro::remote::app {

class PairingNotification {
 public:
  using Answer = std::function<void(const std::string& requestId, bool accept)>;
  using Log = std::function<void(const std::string& line)>;

  // bus must outlive this object; answer and log run inside sd_bus_process on the
  // thread that processes the bus.
  PairingNotification(sd_bus* bus, Answer answer, Log log);
  ~PairingNotification();
  PairingNotification(const PairingNotification&) = delete;
  PairingNotification& operator=(const PairingNotification&) = delete;

  // The question of the latest snapshot: a new one is shown, one that is gone is
  // withdrawn.
  void update(const std::optional<PairingQuestion>& question);

  // The body shown for a question; markup characters of the peer's name are escaped,
  // since servers may read the body as markup.
  static std::string bodyOf(const PairingQuestion& question);

 private:
  static int onNotifyReply(sd_bus_message* reply, void* self, sd_bus_error* error);
  static int onActionInvoked(sd_bus_message* signal, void* self, sd_bus_error* error);
  void close();

  sd_bus* bus_;
  Answer answer_;
  Log log_;
  sd_bus_slot* actionMatch_ = nullptr;
  sd_bus_slot* pendingNotify_ = nullptr;
  std::string shownRequestId_;  // the question shown (or being shown), "" when none
  std::uint32_t notificationId_ = 0;
  std::string server_;  // the unique name of the server that showed it
};

}  // namespace lumaro::remote::app
