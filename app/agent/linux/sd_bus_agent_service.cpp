// AgentService over sd-bus on the user's session bus.
#include <systemd/sd-bus.h>
#include <unistd.h>

#include <cstdio>
#include <functional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/agent/agent_interface.h"
#include "app/agent/agent_service.h"
#include "app/agent/linux/sd_bus_pairing_notification.h"

namespace lumaro::remote::app {

namespace {

// The error name of every method reply whose core call threw. Its message is the exception's text,
// which a front end passes on as AgentError.
constexpr const char* kFailed = "com.lumaro.Remote1.Error.Failed";

// Flushes after each line so that a process reading the agent's output sees it at once, not when
// the buffer fills.
void logLine(const std::string& line) {
  std::printf("%s\n", line.c_str());
  std::fflush(stdout);
}

// sd-bus returns negative errno values, so r is negated: r = -13 gives "step (errno=13)".
std::string errnoText(const std::string& step, int r) {
  return step + " (errno=" + std::to_string(-r) + ")";
}

}  // namespace

// Everything the bus callbacks need, handed to sd-bus as userdata. It sits on the heap behind
// state_ so its address stays fixed while the slots and the notification point at it.
struct AgentService::State {
  explicit State(NativeClient& c) : core(c) {}
  NativeClient& core;
  sd_bus* bus = nullptr;
  sd_bus_slot* filter = nullptr;
  sd_bus_slot* object = nullptr;
  // The effective uid when the service is built; refuseOtherUsers compares each caller with it.
  uid_t uid = ::geteuid();
  std::string document;
  // The last published snapshot and extras. Every property getter reads them, and publish compares
  // against them.
  Snapshot snapshot;
  AgentExtras extras;
  // Set by a Connect that the core accepted, and emptied by takeConnectTarget.
  std::string connectTarget;
  // Created last in the constructor, after the name is claimed, and destroyed first in the
  // destructor while the bus is still open.
  std::unique_ptr<PairingNotification> notification;
};

namespace {

using State = AgentService::State;

// One property: how its value goes on the bus, and a text that changes with it.
struct Property {
  const char* name;
  // key is a text that changes whenever the value on the bus changes. publish compares keys from
  // before and after a new state to choose what to announce, and the unannounced properties return
  // an empty key.
  bool announced;  // changes are announced with PropertiesChanged
  std::function<int(sd_bus_message*, const State&)> append;
  std::function<std::string(const State&)> key;
};

// A string member of Snapshot as a property of type s, keyed by the string itself.
Property text(const char* name, std::string Snapshot::*member) {
  return {name, true,
          [member](sd_bus_message* m, const State& s) {
            return sd_bus_message_append(m, "s", (s.snapshot.*member).c_str());
          },
          [member](const State& s) { return s.snapshot.*member; }};
}

// A bool member as type b, appended as an int as sd-bus expects. Its key is "1" or "0".
Property flag(const char* name, bool Snapshot::*member) {
  return {name, true,
          [member](sd_bus_message* m, const State& s) {
            return sd_bus_message_append(m, "b", static_cast<int>(s.snapshot.*member));
          },
          [member](const State& s) { return std::string(s.snapshot.*member ? "1" : "0"); }};
}

// Built once on first use. Its order is the order in which publish lists changed names, and each
// name must match a kVtable entry, because getProperty finds values by name.
const std::vector<Property>& properties() {
  static const std::vector<Property> all = {
      text("Status", &Snapshot::status),
      text("DiscoveryStatus", &Snapshot::discoveryStatus),
      text("DeviceId", &Snapshot::deviceId),
      text("ComputerName", &Snapshot::computerName),
      flag("HostEnabled", &Snapshot::hostEnabled),
      flag("Busy", &Snapshot::busy),
      flag("Streaming", &Snapshot::streaming),
      flag("CanControl", &Snapshot::canControl),
      flag("BeingRemotelyControlled", &Snapshot::beingRemotelyControlled),
      {"ListeningPort", true,
       [](sd_bus_message* m, const State& s) {
         // The port is cast to 16 bits for type q, while the key uses the uncast number.
         return sd_bus_message_append(m, "q", static_cast<std::uint16_t>(s.snapshot.listeningPort));
       },
       [](const State& s) { return std::to_string(s.snapshot.listeningPort); }},
      {"Addresses", true,
       [](sd_bus_message* m, const State& s) {
         // sd_bus_message_append_strv takes a null-terminated array of C strings. These pointers
         // borrow from extras.addresses, which stays unchanged during the append.
         std::vector<const char*> items;
         for (const std::string& a : s.extras.addresses) items.push_back(a.c_str());
         items.push_back(nullptr);
         return sd_bus_message_append_strv(m, const_cast<char**>(items.data()));
       },
       [](const State& s) {
         std::string key;
         // Each address ends with a newline, so the lists ["a","b"] and ["ab"] give different
         // keys.
         for (const std::string& a : s.extras.addresses) key += a + '\n';
         return key;
       }},
      {"PeerName", true,
       [](sd_bus_message* m, const State& s) {
         return sd_bus_message_append(m, "s", s.extras.peerName.c_str());
       },
       [](const State& s) { return s.extras.peerName; }},
      {"Devices", true,
       [](sd_bus_message* m, const State& s) {
         // Opens the array, appends one (sss) struct per device, then closes it. After the first
         // failure no further device is appended, and that error is returned without closing.
         int r = sd_bus_message_open_container(m, SD_BUS_TYPE_ARRAY, "(sss)");
         for (const ListedDevice& d : s.snapshot.devices) {
           if (r >= 0) {
             r = sd_bus_message_append(m, "(sss)", d.id.c_str(), d.name.c_str(),
                                       d.deviceId.c_str());
           }
         }
         return r < 0 ? r : sd_bus_message_close_container(m);
       },
       [](const State& s) {
         std::string key;
         for (const ListedDevice& d : s.snapshot.devices) {
           // Fields are joined by a NUL and devices by a newline, so moving text from one field to
           // the next changes the key.
           key += d.id + '\0' + d.name + '\0' + d.deviceId + '\n';
         }
         return key;
       }},
      // No question is an empty array, a question one element.
      {"PairingQuestion", true,
       [](sd_bus_message* m, const State& s) {
         // The container is closed whether or not a question exists. identityChanged goes out as
         // an int, as type b needs.
         int r = sd_bus_message_open_container(m, SD_BUS_TYPE_ARRAY, "(sssb)");
         if (r >= 0 && s.snapshot.pairing) {
           const PairingQuestion& q = *s.snapshot.pairing;
           r = sd_bus_message_append(m, "(sssb)", q.requestId.c_str(), q.peerName.c_str(),
                                     q.code.c_str(), static_cast<int>(q.identityChanged));
         }
         return r < 0 ? r : sd_bus_message_close_container(m);
       },
       [](const State& s) {
         // Only the request id is compared, so a question that keeps its id is not announced again
         // even if its other fields change.
         return s.snapshot.pairing ? s.snapshot.pairing->requestId : std::string();
       }},
      flag("IncludeAudio", &Snapshot::includeAudio),
      flag("AudioActive", &Snapshot::audioActive),
      text("AudioStatus", &Snapshot::audioStatus),
      flag("LowLatency", &Snapshot::lowLatency),
      // These two change with every picture and every ping: read, not announced.
      {"ControlRttMs", false,
       [](sd_bus_message* m, const State& s) {
         return sd_bus_message_append(m, "d", s.snapshot.controlRttMs);
       },
       [](const State&) { return std::string(); }},
      {"QueuedImages", false,
       [](sd_bus_message* m, const State& s) {
         // queuedImages is widened to 64 bits for type t.
         return sd_bus_message_append(m, "t", static_cast<std::uint64_t>(s.snapshot.queuedImages));
       },
       [](const State&) { return std::string(); }},
      flag("UpdateAvailable", &Snapshot::updateAvailable),
      flag("AutomaticUpdates", &Snapshot::automaticUpdates),
      text("UpdateStatus", &Snapshot::updateStatus),
  };
  return all;
}

// Every property in kVtable reads through here. The value is found by a linear search of
// properties() by name and appended to the reply, and a name with no entry fails with -ENOENT.
int getProperty(sd_bus*, const char*, const char*, const char* name, sd_bus_message* reply,
                void* userdata, sd_bus_error*) {
  const auto& state = *static_cast<const State*>(userdata);
  for (const Property& property : properties()) {
    if (name == std::string_view(property.name)) return property.append(reply, state);
  }
  return -ENOENT;
}

// The text goes through "%s", so a percent sign in an exception message is not read as a format.
int replyFailure(sd_bus_message* m, const std::exception& error) {
  return sd_bus_reply_method_errorf(m, kFailed, "%s", error.what());
}

// The commands: what the method carries goes to lmr_command as text and flag.
int runCommand(sd_bus_message* m, void* userdata, sd_bus_error*) {
  // The vtable routes every command method here. The member name picks the kAgentCommandMethods
  // entry, and that entry's signature says which arguments to read.
  auto& state = *static_cast<State*>(userdata);
  const AgentCommandMethod* method = nullptr;
  const std::string_view member = sd_bus_message_get_member(m);
  for (const AgentCommandMethod& candidate : kAgentCommandMethods) {
    if (member == candidate.name) method = &candidate;
  }
  if (method == nullptr) return -ENOENT;
  // Arguments a method lacks stay at an empty text and false. SetHostMode(true) therefore reaches
  // the core as SetHostMode with text "" and flag true.
  const char* text = "";
  int flag = 0;
  const std::string_view signature = method->signature;
  int r = 0;
  if (signature == "b") r = sd_bus_message_read(m, "b", &flag);
  if (signature == "s") r = sd_bus_message_read(m, "s", &text);
  if (signature == "sb") r = sd_bus_message_read(m, "sb", &text, &flag);
  // A failed read is returned as a negative errno, which sd-bus turns into an error reply.
  if (r < 0) return r;
  try {
    state.core.command(static_cast<NativeCommand>(method->command), text, flag != 0);
  } catch (const std::exception& error) {
    return replyFailure(m, error);
  }
  // Recorded only after the core accepted the command, so a rejected Connect leaves the earlier
  // target in place. text points into m, which is still alive here.
  if (method->command == LMR_COMMAND_CONNECT) state.connectTarget = text;
  return sd_bus_reply_method_return(m, "");
}

int snapshotMethod(sd_bus_message* m, void* userdata, sd_bus_error*) {
  auto& state = *static_cast<State*>(userdata);
  try {
    // The document of this moment, not the last published one: a front end that just
    // ran a command reads its effect.
    return sd_bus_reply_method_return(m, "s", state.core.snapshotText().c_str());
  } catch (const std::exception& error) {
    return replyFailure(m, error);
  }
}

// The update exports and the settings save, none with arguments.
int runExport(sd_bus_message* m, void* userdata, sd_bus_error*) {
  // UpdatePending returns early with its boolean. Every other member ends in the empty reply at
  // the bottom once its core call, if any, has returned.
  auto& state = *static_cast<State*>(userdata);
  const std::string_view member = sd_bus_message_get_member(m);
  try {
    if (member == "UpdatePending") {
      return sd_bus_reply_method_return(m, "b", static_cast<int>(state.core.updatePending()));
    }
    if (member == "SaveSettings") state.core.saveSettings();
    // StartUpdates: the agent's update integration runs from the agent's start; a
    // second start would replace it and lose an offer in progress, so it is a no-op.
    if (member == "PrepareUpdate") state.core.prepareUpdate();
    if (member == "DeclineUpdate") state.core.declineUpdate();
    if (member == "RecoverUpdate") state.core.recoverUpdate();
    if (member == "CancelUpdates") state.core.cancelUpdates();
  } catch (const std::exception& error) {
    return replyFailure(m, error);
  }
  return sd_bus_reply_method_return(m, "");
}

// Every property reads through getProperty with offset 0, since the values come from State rather
// than from a field address.
#define LMR_AGENT_PROPERTY(name, signature, flags) \
  SD_BUS_PROPERTY(name, signature, getProperty, 0, flags)
// Only properties with this flag may be listed in PropertiesChanged. ControlRttMs and QueuedImages
// carry 0, matching announced = false in properties().
constexpr auto kAnnounced = SD_BUS_VTABLE_PROPERTY_EMITS_CHANGE;

// sd-bus reads this table when the object is added. Property names and types must agree with
// properties(), and command method names with kAgentCommandMethods, because the handlers match by
// name. SD_BUS_VTABLE_UNPRIVILEGED keeps sd-bus from applying its own privilege check to each
// method.
const sd_bus_vtable kVtable[] = {
    SD_BUS_VTABLE_START(0),
    LMR_AGENT_PROPERTY("Status", "s", kAnnounced),
    LMR_AGENT_PROPERTY("DiscoveryStatus", "s", kAnnounced),
    LMR_AGENT_PROPERTY("DeviceId", "s", kAnnounced),
    LMR_AGENT_PROPERTY("ComputerName", "s", kAnnounced),
    LMR_AGENT_PROPERTY("HostEnabled", "b", kAnnounced),
    LMR_AGENT_PROPERTY("Busy", "b", kAnnounced),
    LMR_AGENT_PROPERTY("Streaming", "b", kAnnounced),
    LMR_AGENT_PROPERTY("CanControl", "b", kAnnounced),
    LMR_AGENT_PROPERTY("BeingRemotelyControlled", "b", kAnnounced),
    LMR_AGENT_PROPERTY("ListeningPort", "q", kAnnounced),
    LMR_AGENT_PROPERTY("Addresses", "as", kAnnounced),
    LMR_AGENT_PROPERTY("PeerName", "s", kAnnounced),
    LMR_AGENT_PROPERTY("Devices", "a(sss)", kAnnounced),
    LMR_AGENT_PROPERTY("PairingQuestion", "a(sssb)", kAnnounced),
    LMR_AGENT_PROPERTY("IncludeAudio", "b", kAnnounced),
    LMR_AGENT_PROPERTY("AudioActive", "b", kAnnounced),
    LMR_AGENT_PROPERTY("AudioStatus", "s", kAnnounced),
    LMR_AGENT_PROPERTY("LowLatency", "b", kAnnounced),
    LMR_AGENT_PROPERTY("ControlRttMs", "d", 0),
    LMR_AGENT_PROPERTY("QueuedImages", "t", 0),
    LMR_AGENT_PROPERTY("UpdateAvailable", "b", kAnnounced),
    LMR_AGENT_PROPERTY("AutomaticUpdates", "b", kAnnounced),
    LMR_AGENT_PROPERTY("UpdateStatus", "s", kAnnounced),
    SD_BUS_METHOD_WITH_NAMES("Snapshot", "", , "s", SD_BUS_PARAM(document), snapshotMethod,
                             SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD_WITH_NAMES("SetHostMode", "b", SD_BUS_PARAM(on), "", , runCommand,
                             SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD_WITH_NAMES("Connect", "sb", SD_BUS_PARAM(id) SD_BUS_PARAM(control), "", ,
                             runCommand, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD("Disconnect", "", "", runCommand, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD_WITH_NAMES("AnswerPairing", "sb", SD_BUS_PARAM(requestId) SD_BUS_PARAM(accept),
                             "", , runCommand, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD_WITH_NAMES("SetRemoteAudio", "b", SD_BUS_PARAM(on), "", , runCommand,
                             SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD("CheckForUpdates", "", "", runCommand, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD_WITH_NAMES("SetAutomaticUpdates", "b", SD_BUS_PARAM(on), "", , runCommand,
                             SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD("StopHostingAndDisconnect", "", "", runCommand, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD_WITH_NAMES("SetLowLatency", "b", SD_BUS_PARAM(on), "", , runCommand,
                             SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD("SaveSettings", "", "", runExport, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD("StartUpdates", "", "", runExport, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD_WITH_NAMES("UpdatePending", "", , "b", SD_BUS_PARAM(pending), runExport,
                             SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD("PrepareUpdate", "", "", runExport, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD("DeclineUpdate", "", "", runExport, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD("RecoverUpdate", "", "", runExport, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD("CancelUpdates", "", "", runExport, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_VTABLE_END};

// Every call from a connection of another user is refused before it is looked at:
// methods, property reads and introspection alike. A session bus normally admits only
// its user, but one configured to admit others must not hand them this desktop.
int refuseOtherUsers(sd_bus_message* m, void* userdata, sd_bus_error*) {
  std::uint8_t type = 0;
  // A filter sees every incoming message. Anything that is not a method call, such as a signal or
  // a reply, passes untouched with 0.
  if (sd_bus_message_get_type(m, &type) < 0 || type != SD_BUS_MESSAGE_METHOD_CALL) return 0;
  const auto& state = *static_cast<const State*>(userdata);
  sd_bus_creds* creds = nullptr;
  uid_t uid = 0;
  // The sender's credentials are requested with augmentation, so sd-bus may look up ids the
  // message lacks. The effective uid is tried first and the real uid is the fallback, and a caller
  // whose credentials cannot be read is refused.
  const bool ours =
      sd_bus_query_sender_creds(m, SD_BUS_CREDS_EUID | SD_BUS_CREDS_UID | SD_BUS_CREDS_AUGMENT,
                                &creds) >= 0 &&
      (sd_bus_creds_get_euid(creds, &uid) >= 0 || sd_bus_creds_get_uid(creds, &uid) >= 0) &&
      uid == state.uid;
  sd_bus_creds_unref(creds);
  if (ours) return 0;
  const char* sender = sd_bus_message_get_sender(m);
  logLine(std::string("Refused a call from ") + (sender != nullptr ? sender : "?") +
          ", which is not this user's");
  sd_bus_reply_method_errorf(m, SD_BUS_ERROR_ACCESS_DENIED,
                             "The Lumaro Remote agent answers only the user who runs it");
  // Returning 1 tells sd-bus the message is handled, so no vtable handler or introspection ever
  // sees it.
  return 1;
}

}  // namespace

// The filter comes before the object, and the name is claimed only after both. A front end that
// finds the name can therefore call at once, and every call is checked. Each failure undoes the
// earlier steps before it throws.
AgentService::AgentService(NativeClient& core) : state_(std::make_unique<State>(core)) {
  State& s = *state_;
  int r = sd_bus_open_user(&s.bus);
  if (r < 0) throw std::runtime_error(errnoText("Cannot connect to the session bus", r));
  r = sd_bus_add_filter(s.bus, &s.filter, refuseOtherUsers, &s);
  if (r >= 0) {
    r = sd_bus_add_object_vtable(s.bus, &s.object, kAgentObjectPath, kAgentInterface, kVtable, &s);
  }
  if (r < 0) {
    sd_bus_flush_close_unref(s.bus);
    throw std::runtime_error(errnoText("Cannot serve the agent's object", r));
  }
  // With flags 0 the request neither queues nor replaces an owner, so an owned name fails with
  // -EEXIST, which is reported as another agent.
  r = sd_bus_request_name(s.bus, kAgentBusName, 0);
  if (r < 0) {
    sd_bus_slot_unref(s.object);
    sd_bus_slot_unref(s.filter);
    sd_bus_flush_close_unref(s.bus);
    throw std::runtime_error(
        r == -EEXIST
            ? std::string("Another lumaro-remote agent already runs on this session bus (") +
                  kAgentBusName + ")"
            : errnoText(std::string("Cannot claim ") + kAgentBusName, r));
  }
  // An answer from the notification runs the same AnswerPairing command a bus call would. A
  // failure is only logged, because there is no caller to reply to. The reference capture of s
  // stays valid because the notification is destroyed first.
  s.notification = std::make_unique<PairingNotification>(
      s.bus,
      [&s](const std::string& requestId, bool accept) {
        try {
          s.core.command(NativeCommand::AnswerPairing, requestId, accept);
        } catch (const std::exception& error) {
          logLine(std::string("The pairing answer failed: ") + error.what());
        }
      },
      logLine);
}

AgentService::~AgentService() {
  State& s = *state_;
  // The notification goes first, while the bus it uses is still open. The name is released before
  // the slots and the connection are dropped.
  s.notification.reset();
  sd_bus_release_name(s.bus, kAgentBusName);
  sd_bus_slot_unref(s.object);
  sd_bus_slot_unref(s.filter);
  sd_bus_flush_close_unref(s.bus);
}

// Each sd_bus_process call handles at most one message, and a positive result means more may be
// queued. The loop therefore repeats until it returns 0.
void AgentService::process() {
  for (;;) {
    const int r = sd_bus_process(state_->bus, nullptr);
    if (r < 0) throw std::runtime_error(errnoText("The session bus connection failed", r));
    if (r == 0) return;
  }
}

void AgentService::wait(std::chrono::microseconds timeout) {
  // An interrupted wait (-EINTR) counts as a normal return, so the caller's loop simply processes
  // and waits again.
  const int r = sd_bus_wait(state_->bus, static_cast<std::uint64_t>(timeout.count()));
  if (r < 0 && r != -EINTR) {
    throw std::runtime_error(errnoText("The session bus connection failed", r));
  }
}

// Takes every key before and after storing the new state, then announces in properties() order the
// names whose key changed. A Busy that turns true changes its key from "0" to "1" and yields one
// PropertiesChanged naming Busy. Unannounced properties are never listed, and nothing is emitted
// when no key changed.
void AgentService::publish(const std::string& document, const Snapshot& snapshot,
                           const AgentExtras& extras) {
  State& s = *state_;
  std::vector<std::string> before;
  for (const Property& property : properties()) before.push_back(property.key(s));
  s.document = document;
  s.snapshot = snapshot;
  s.extras = extras;
  std::vector<const char*> changed;
  for (std::size_t i = 0; i < properties().size(); ++i) {
    const Property& property = properties()[i];
    if (property.announced && property.key(s) != before[i]) changed.push_back(property.name);
  }
  if (!changed.empty()) {
    changed.push_back(nullptr);
    sd_bus_emit_properties_changed_strv(s.bus, kAgentObjectPath, kAgentInterface,
                                        const_cast<char**>(changed.data()));
  }
  // The notification is updated on every publish, even when nothing was announced, with the
  // snapshot's pairing question, which may be absent.
  s.notification->update(snapshot.pairing);
}

// Hands over the last Connect target and resets it to empty, so each target is returned only once.
std::string AgentService::takeConnectTarget() { return std::exchange(state_->connectTarget, {}); }

}  // namespace lumaro::remote::app
