// AgentConnection over sd-bus.
#include <systemd/sd-bus.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "app/agent/agent_connection.h"
#include "app/agent/agent_interface.h"

namespace lumaro::remote::app {

namespace {

// A session can take a while to answer a connect or a Host-mode change (the service
// is started or stopped under it); well inside, a hang is still reported.
constexpr std::uint64_t kCallTimeoutUs = 60'000'000;

// Owns one sd_bus_error for the length of a call and frees it when the scope ends, so the throws
// from fail still release the error's name and message. Copying is deleted, since two copies would
// free the same strings.
struct BusError {
  sd_bus_error error{};
  BusError() = default;
  ~BusError() { sd_bus_error_free(&error); }
  BusError(const BusError&) = delete;
  BusError& operator=(const BusError&) = delete;
};

// The agent's own error text wins over the errno. When the bus gives no message, r = -5 on step
// "Snapshot" reads "Snapshot failed (errno=5)".
[[noreturn]] void fail(const std::string& step, const BusError& error, int r) {
  if (error.error.message != nullptr) throw AgentError(error.error.message);
  throw AgentError(step + " failed (errno=" + std::to_string(-r) + ")");
}

class SdBusAgentConnection final : public AgentConnection {
 public:
  // Takes over the bus reference that connectToRunningAgent opened. The destructor flushes queued
  // messages before it closes the bus.
  explicit SdBusAgentConnection(sd_bus* bus) : bus_(bus) {}
  ~SdBusAgentConnection() override { sd_bus_flush_close_unref(bus_); }

  std::string snapshot() override {
    sd_bus_message* reply = callRaw("Snapshot", "");
    const char* text = nullptr;
    const int r = sd_bus_message_read(reply, "s", &text);
    // A failed read leaves text null, so the empty string is used rather than a string built from
    // null. The reply is unreferenced before the throw.
    std::string document = r >= 0 ? text : "";
    sd_bus_message_unref(reply);
    if (r < 0) throw AgentError("The agent's status document is unreadable");
    return document;
  }

  // Looks the number up in kAgentCommandMethods and sends only the arguments its signature names.
  // SetHostMode ("b") with flag true carries just the boolean 1 and drops text, while Connect
  // ("sb") carries both. An unknown number throws before anything is sent.
  void command(int number, const std::string& text, bool flag) override {
    const AgentCommandMethod* method = agentCommandMethod(number);
    if (method == nullptr) throw AgentError("Unknown native command");
    const std::string signature = method->signature;
    BusError error;
    sd_bus_message* reply = nullptr;
    int r = 0;
    // sd-bus takes a "b" argument as an int, so the bool goes in as 0 or 1.
    const int value = flag ? 1 : 0;
    if (signature.empty()) r = callMethod(method->name, &error, &reply, "");
    if (signature == "b") r = callMethod(method->name, &error, &reply, "b", value);
    if (signature == "s") r = callMethod(method->name, &error, &reply, "s", text.c_str());
    if (signature == "sb") r = callMethod(method->name, &error, &reply, "sb", text.c_str(), value);
    sd_bus_message_unref(reply);
    if (r < 0) fail(method->name, error, r);
  }

  // Any failure surfaces as AgentError from callRaw, and a successful reply is released unread.
  void call(const char* method) override { sd_bus_message_unref(callRaw(method, "")); }

  bool updatePending() override {
    sd_bus_message* reply = callRaw("UpdatePending", "");
    int pending = 0;
    const int r = sd_bus_message_read(reply, "b", &pending);
    sd_bus_message_unref(reply);
    // A reply whose body does not read as a boolean counts as no pending update rather than as an
    // error.
    return r >= 0 && pending != 0;
  }

  std::string peerName() override {
    BusError error;
    char* value = nullptr;
    const int r = sd_bus_get_property_string(bus_, kAgentBusName, kAgentObjectPath, kAgentInterface,
                                             "PeerName", &error.error, &value);
    if (r < 0) fail("PeerName", error, r);
    // sd-bus returns a heap copy of the property's string, which is freed once it is copied into
    // the std::string.
    std::string name = value;
    std::free(value);
    return name;
  }

  std::vector<std::string> addresses() override {
    BusError error;
    char** values = nullptr;
    const int r = sd_bus_get_property_strv(bus_, kAgentBusName, kAgentObjectPath, kAgentInterface,
                                           "Addresses", &error.error, &values);
    if (r < 0) fail("Addresses", error, r);
    std::vector<std::string> list;
    // sd-bus allocates the array and each of its strings. Each string is freed after it is copied,
    // then the array itself; a null array gives an empty list.
    for (char** value = values; value != nullptr && *value != nullptr; ++value) {
      list.emplace_back(*value);
      std::free(*value);
    }
    std::free(values);
    return list;
  }

 private:
  // Builds the call message by hand rather than with sd_bus_call_method, so that auto-start can be
  // switched off before sending. Each step runs only if the previous one succeeded, and the first
  // negative r is returned. An empty signature appends nothing, and the call waits up to
  // kCallTimeoutUs, which is 60 seconds.
  template <typename... Args>
  int callMethod(const char* method, BusError* error, sd_bus_message** reply, const char* signature,
                 Args... args) {
    sd_bus_message* call = nullptr;
    int r = sd_bus_message_new_method_call(bus_, &call, kAgentBusName, kAgentObjectPath,
                                           kAgentInterface, method);
    // The agent is found running before it is called; a call must never start one.
    if (r >= 0) r = sd_bus_message_set_auto_start(call, 0);
    if (r >= 0 && signature[0] != '\0') r = sd_bus_message_append(call, signature, args...);
    if (r >= 0) r = sd_bus_call(bus_, call, kCallTimeoutUs, &error->error, reply);
    sd_bus_message_unref(call);
    return r;
  }

  // For methods without arguments. Any failure throws here, and the caller owns the returned reply
  // and must unref it.
  sd_bus_message* callRaw(const char* method, const char* signature) {
    BusError error;
    sd_bus_message* reply = nullptr;
    const int r = callMethod(method, &error, &reply, signature);
    if (r < 0) fail(method, error, r);
    return reply;
  }

  sd_bus* bus_;
};

}  // namespace

// Asks the bus daemon whether the agent's name has an owner, instead of calling the agent, so no
// agent gets activated. A bus that fails to open, a failed query or an unowned name all return
// null, and the bus is closed where it was opened. Only a connection with a confirmed owner
// becomes an SdBusAgentConnection.
std::unique_ptr<AgentConnection> connectToRunningAgent() {
  sd_bus* bus = nullptr;
  if (sd_bus_open_user(&bus) < 0) return nullptr;
  BusError error;
  sd_bus_message* reply = nullptr;
  int owned = 0;
  const int r = sd_bus_call_method(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                   "org.freedesktop.DBus", "NameHasOwner", &error.error, &reply,
                                   "s", kAgentBusName);
  // If the reply cannot be read, owned stays 0, which is treated as no agent.
  if (r >= 0) sd_bus_message_read(reply, "b", &owned);
  sd_bus_message_unref(reply);
  if (r < 0 || owned == 0) {
    sd_bus_flush_close_unref(bus);
    return nullptr;
  }
  return std::make_unique<SdBusAgentConnection>(bus);
}

}  // namespace lumaro::remote::app
