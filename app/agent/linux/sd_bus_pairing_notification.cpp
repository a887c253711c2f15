/*
 * Shows a pairing question as a desktop notification over the session bus and turns its Accept or
 * Decline action into a call of answer_. update() sends Notify asynchronously. onNotifyReply then
 * records the returned id and the sender's unique name, and onActionInvoked acts only on a signal
 * carrying both. close() withdraws what is shown and clears that state; update() and the
 * destructor both go through it. Every callback gets this as userdata, so the match slot and any
 * pending call slot must be released before the object goes away.
 */
#include "app/agent/linux/sd_bus_pairing_notification.h"

#include "app/printable.h"

namespace lumaro::remote::app {

namespace {

constexpr const char* kNotifications = "org.freedesktop.Notifications";
constexpr const char* kNotificationsPath = "/org/freedesktop/Notifications";
// Timeout of the Notify call in microseconds, as sd-bus takes it: 5 s.
constexpr std::uint64_t kCallTimeoutUs = 5'000'000;

// Replaces only &, < and > with entities, so for example "A<b>" becomes "A&lt;b&gt;"; quotes and
// all other characters pass unchanged.
std::string escapeMarkup(const std::string& text) {
  std::string out;
  for (const char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

}  // namespace

PairingNotification::PairingNotification(sd_bus* bus, Answer answer, Log log)
    : bus_(bus), answer_(std::move(answer)), log_(std::move(log)) {
  // The match accepts any sender (nullptr), so onActionInvoked has to filter by the server that
  // showed the notification. On failure only a log line is written, and actions are then never
  // received.
  const int r = sd_bus_match_signal(bus_, &actionMatch_, nullptr, kNotificationsPath,
                                    kNotifications, "ActionInvoked", onActionInvoked, this);
  if (r < 0) log_("Cannot watch notification actions (errno=" + std::to_string(-r) + ")");
}

// After close() runs, pendingNotify_ is already null; unreferencing the match slot stops
// ActionInvoked callbacks into this object.
PairingNotification::~PairingNotification() {
  close();
  sd_bus_slot_unref(pendingNotify_);
  sd_bus_slot_unref(actionMatch_);
}

std::string PairingNotification::bodyOf(const PairingQuestion& question) {
  std::string body = escapeMarkup(printable(question.peerName)) +
                     " asks to pair with this device. Code: " + printable(question.code) +
                     "\nAccept only if the other device shows the same code.";
  if (question.identityChanged) {
    body += "\nThis device's identity changed since it was last paired.";
  }
  return body;
}

void PairingNotification::update(const std::optional<PairingQuestion>& question) {
  // The empty id stands for no question, which is also what shownRequestId_ holds when nothing is
  // shown. So an absent question with nothing shown, or the same question again, returns without
  // bus traffic.
  const std::string requestId = question ? question->requestId : std::string();
  if (requestId == shownRequestId_) return;
  close();
  shownRequestId_ = requestId;
  if (!question) return;
  sd_bus_message* call = nullptr;
  int r = sd_bus_message_new_method_call(bus_, &call, kNotifications, kNotificationsPath,
                                         kNotifications, "Notify");
  if (r >= 0) {
    const std::string summary = "Lumaro Remote: pairing request";
    const std::string body = bodyOf(*question);
    // Application name, replaces id 0 so a new notification is made, no icon, then summary and
    // body.
    r = sd_bus_message_append(call, "susss", "Lumaro Remote", 0u, "", summary.c_str(),
                              body.c_str());
    if (r >= 0) {
      // Actions come as key and label pairs, and the keys are what onActionInvoked checks; the
      // array ends with nullptr for append_strv.
      static const char* const kActions[] = {"accept", "Accept", "decline", "Decline", nullptr};
      r = sd_bus_message_append_strv(call, const_cast<char**>(kActions));
    }
    // Critical urgency: the notification stays until it is answered or withdrawn.
    if (r >= 0) r = sd_bus_message_append(call, "a{sv}", 1, "urgency", "y", 2);
    // Expiry timeout 0, which the notification protocol reads as never expiring.
    if (r >= 0) r = sd_bus_message_append(call, "i", 0);
    if (r >= 0) {
      sd_bus_slot_unref(pendingNotify_);
      pendingNotify_ = nullptr;
      r = sd_bus_call_async(bus_, &pendingNotify_, call, onNotifyReply, this, kCallTimeoutUs);
    }
  }
  // The local reference is dropped on success and on failure alike.
  sd_bus_message_unref(call);
  if (r < 0) log_("Cannot show the pairing notification (errno=" + std::to_string(-r) + ")");
}

int PairingNotification::onNotifyReply(sd_bus_message* reply, void* userdata, sd_bus_error*) {
  auto* self = static_cast<PairingNotification*>(userdata);
  self->pendingNotify_ = sd_bus_slot_unref(self->pendingNotify_);
  // An error reply leaves notificationId_ at 0, so no action is ever accepted for this question.
  if (const sd_bus_error* error = sd_bus_message_get_error(reply)) {
    self->log_(std::string("No desktop notification for the pairing question (") +
               (error->message != nullptr ? error->message : error->name) +
               "); answer it with: lumaro-remote pairing accept|decline");
    return 0;
  }
  std::uint32_t id = 0;
  if (sd_bus_message_read(reply, "u", &id) < 0) return 0;
  // The id and the sender's unique name are what onActionInvoked matches and what close()
  // addresses CloseNotification to.
  self->notificationId_ = id;
  const char* sender = sd_bus_message_get_sender(reply);
  self->server_ = sender != nullptr ? sender : "";
  self->log_("Pairing question shown as a desktop notification");
  return 0;
}

int PairingNotification::onActionInvoked(sd_bus_message* signal, void* userdata, sd_bus_error*) {
  auto* self = static_cast<PairingNotification*>(userdata);
  std::uint32_t id = 0;
  const char* action = nullptr;
  if (sd_bus_message_read(signal, "us", &id, &action) < 0) return 0;
  const char* sender = sd_bus_message_get_sender(signal);
  // Nothing is accepted before the Notify reply has stored an id. After that, only this id from
  // this unique name passes, so a signal from another connection does nothing.
  if (self->notificationId_ == 0 || id != self->notificationId_ || sender == nullptr ||
      self->server_ != sender) {
    return 0;
  }
  const std::string key = action;
  // Any other key, such as a default action, is ignored.
  if (key != "accept" && key != "decline") return 0;
  // The id is copied, so the value handed to answer_ stays fixed even if answer_ leads into
  // update() or close(), which change shownRequestId_.
  const std::string requestId = self->shownRequestId_;
  // The notification is gone with the answer; the next snapshot has no question.
  self->notificationId_ = 0;
  self->log_(std::string("Pairing question ") + (key == "accept" ? "accepted" : "declined") +
             " from the desktop notification");
  self->answer_(requestId, key == "accept");
  return 0;
}

void PairingNotification::close() {
  pendingNotify_ = sd_bus_slot_unref(pendingNotify_);
  // The request is sent without a reply slot, so its result is neither waited for nor seen.
  if (notificationId_ != 0 && !server_.empty()) {
    sd_bus_call_method_async(bus_, nullptr, server_.c_str(), kNotificationsPath, kNotifications,
                             "CloseNotification", nullptr, nullptr, "u", notificationId_);
  }
  notificationId_ = 0;
  server_.clear();
  shownRequestId_.clear();
}

}  // namespace lumaro::remote::app
