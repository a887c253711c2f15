// The DNS-SD service on Linux: the Avahi client library talking to avahi-daemon over
// D-Bus. Every Avahi call runs under the threaded poll's lock; Avahi's callbacks run on
// the poll's thread with that lock already held, so they touch only their own state.

#include <avahi-client/client.h>
#include <avahi-client/lookup.h>
#include <avahi-client/publish.h>
#include <avahi-common/alternative.h>
#include <avahi-common/error.h>
#include <avahi-common/malloc.h>
#include <avahi-common/strlst.h>
#include <avahi-common/thread-watch.h>

#include <cstring>
#include <memory>
#include <stdexcept>

#include "discovery/dnssd_service.h"

namespace lumaro::remote {
namespace {

struct PollDeleter {
  void operator()(AvahiThreadedPoll* poll) const {
    avahi_threaded_poll_stop(poll);
    avahi_threaded_poll_free(poll);
  }
};

class PollLock {
 public:
  explicit PollLock(AvahiThreadedPoll* poll) : poll_(poll) { avahi_threaded_poll_lock(poll_); }
  ~PollLock() { avahi_threaded_poll_unlock(poll_); }
  PollLock(const PollLock&) = delete;
  PollLock& operator=(const PollLock&) = delete;

 private:
  AvahiThreadedPoll* poll_;
};

// One client connection. Agents and resolutions made on it keep it alive, so their
// Avahi objects are always freed before the client that owns them.
class Connection {
 public:
  explicit Connection(AvahiThreadedPoll* poll) : poll_(poll) {}
  ~Connection() {
    if (client_ == nullptr) return;
    const PollLock lock(poll_);
    avahi_client_free(client_);
  }
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  // Under the poll lock. The error code, or 0 when connected.
  int open() {
    int error = 0;
    client_ = avahi_client_new(avahi_threaded_poll_get(poll_), AvahiClientFlags(0),
                               &Connection::onState, this, &error);
    return client_ == nullptr ? (error != 0 ? error : AVAHI_ERR_FAILURE) : 0;
  }

  AvahiThreadedPoll* poll() const { return poll_; }
  AvahiClient* client() const { return client_; }
  // Under the poll lock: the error that ended the connection, or 0.
  int failure() const { return failure_; }

 private:
  static void onState(AvahiClient* client, AvahiClientState state, void* self) {
    if (state == AVAHI_CLIENT_FAILURE) {
      const int error = avahi_client_errno(client);
      static_cast<Connection*>(self)->failure_ = error != 0 ? error : AVAHI_ERR_DISCONNECTED;
    }
  }

  AvahiThreadedPoll* poll_;
  AvahiClient* client_ = nullptr;
  int failure_ = 0;
};

// What a resolver's callback delivers; read and written under the poll lock.
struct ResolveState {
  bool done = false;
  std::optional<ResolvedInstance> instance;
};

class AvahiResolve final : public DnsSdResolve {
 public:
  AvahiResolve(std::shared_ptr<Connection> connection, std::uint32_t interfaceIndex,
               const std::string& instance)
      : connection_(std::move(connection)) {
    const PollLock lock(connection_->poll());
    resolver_ = avahi_service_resolver_new(
        connection_->client(), static_cast<AvahiIfIndex>(interfaceIndex), AVAHI_PROTO_INET6,
        instance.c_str(), kServiceType, nullptr, AVAHI_PROTO_INET6, AvahiLookupFlags(0),
        &AvahiResolve::onResult, state_.get());
  }
  ~AvahiResolve() override {
    if (resolver_ == nullptr) return;
    const PollLock lock(connection_->poll());
    avahi_service_resolver_free(resolver_);
  }

  bool started() const { return resolver_ != nullptr; }

  std::optional<std::optional<ResolvedInstance>> result() override {
    const PollLock lock(connection_->poll());
    if (!state_->done) return std::nullopt;
    return state_->instance;
  }

 private:
  static void onResult(AvahiServiceResolver*, AvahiIfIndex, AvahiProtocol, AvahiResolverEvent event,
                       const char*, const char*, const char*, const char*,
                       const AvahiAddress* address, std::uint16_t port, AvahiStringList* txt,
                       AvahiLookupResultFlags, void* context) {
    auto* state = static_cast<ResolveState*>(context);
    if (state->done) return;  // the resolver goes on watching; the first answer counts
    state->done = true;
    if (event != AVAHI_RESOLVER_FOUND) return;
    ResolvedInstance instance;
    instance.port = port;
    if (address != nullptr && address->proto == AVAHI_PROTO_INET6) {
      Ipv6Address ipv6;
      std::memcpy(ipv6.bytes.data(), address->data.ipv6.address, 16);
      instance.address = ipv6;
    }
    for (AvahiStringList* item = txt; item != nullptr; item = avahi_string_list_get_next(item)) {
      if (instance.txt.size() > kMaxTxtProperties) break;  // already too many: parseTxt fails
      instance.txt.emplace_back(reinterpret_cast<const char*>(avahi_string_list_get_text(item)),
                                avahi_string_list_get_size(item));
    }
    state->instance = std::move(instance);
  }

  std::shared_ptr<Connection> connection_;
  std::unique_ptr<ResolveState> state_ = std::make_unique<ResolveState>();
  AvahiServiceResolver* resolver_ = nullptr;
};

struct StringListDeleter {
  void operator()(AvahiStringList* list) const { avahi_string_list_free(list); }
};

class AvahiAgent final : public DnsSdAgent {
 public:
  AvahiAgent(std::shared_ptr<Connection> connection, const InterfaceEntry& entry,
             std::shared_ptr<BrowsedNames> names)
      : connection_(std::move(connection)), entry_(entry), names_(std::move(names)) {
    restartBrowse();
  }
  ~AvahiAgent() override {
    const PollLock lock(connection_->poll());
    if (group_ != nullptr) avahi_entry_group_free(group_);
    if (browser_ != nullptr) avahi_service_browser_free(browser_);
  }

  void ensureRegistered(const std::string& instance, std::uint16_t port,
                        const std::vector<std::pair<std::string, std::string>>& txt) override {
    const PollLock lock(connection_->poll());
    if (instance != requested_) {
      requested_ = instance;
      published_ = instance;
    }
    if (group_ != nullptr) {
      if (!groupState_->collision && !groupState_->failure) return;
      // The daemon gave this group up: it is never published again as it stands. Someone
      // else holds the name (anyone on the link can publish it while this Host is
      // withdrawn), so the next registration takes Avahi's alternative of the name;
      // Viewers know the Host by the "id" of its TXT record, not by the instance name.
      avahi_entry_group_free(group_);
      group_ = nullptr;
      if (groupState_->collision) {
        char* alternative = avahi_alternative_service_name(published_.c_str());
        if (alternative != nullptr) published_ = alternative;
        avahi_free(alternative);
      }
    }
    *groupState_ = GroupState{};
    AvahiStringList* raw = nullptr;
    for (const auto& [key, value] : txt) {
      raw = avahi_string_list_add_pair_arbitrary(
          raw, key.c_str(), reinterpret_cast<const std::uint8_t*>(value.data()), value.size());
    }
    // Adding prepends: turn the list round so the keys go out in their fixed order.
    const std::unique_ptr<AvahiStringList, StringListDeleter> list(avahi_string_list_reverse(raw));
    AvahiEntryGroup* group =
        avahi_entry_group_new(connection_->client(), &AvahiAgent::onGroupState, groupState_.get());
    if (group == nullptr) return;
    // The daemon's host name carries this interface's own addresses on this interface.
    if (avahi_entry_group_add_service_strlst(
            group, static_cast<AvahiIfIndex>(entry_.interfaceIndex), AVAHI_PROTO_INET6,
            AvahiPublishFlags(0), published_.c_str(), kServiceType, nullptr, nullptr, port,
            list.get()) < 0 ||
        avahi_entry_group_commit(group) < 0) {
      avahi_entry_group_free(group);  // the next pass tries again
      return;
    }
    group_ = group;
  }

  void withdraw() override {
    const PollLock lock(connection_->poll());
    if (group_ == nullptr) return;
    avahi_entry_group_free(group_);  // sends the goodbye records
    group_ = nullptr;
    published_ = requested_;  // the next registration tries the own name first
  }

  bool registered() const override {
    const PollLock lock(connection_->poll());
    return group_ != nullptr;
  }

  void restartBrowse() override {
    const PollLock lock(connection_->poll());
    AvahiServiceBrowser* fresh = avahi_service_browser_new(
        connection_->client(), static_cast<AvahiIfIndex>(entry_.interfaceIndex), AVAHI_PROTO_INET6,
        kServiceType, nullptr, AvahiLookupFlags(0), &AvahiAgent::onBrowse, names_.get());
    // A browse that cannot start stays inactive until the next refresh or interface change.
    if (browser_ != nullptr) avahi_service_browser_free(browser_);
    browser_ = fresh;
  }

  std::unique_ptr<DnsSdResolve> resolve(const std::string& instance) override {
    auto resolve = std::make_unique<AvahiResolve>(connection_, entry_.interfaceIndex, instance);
    if (!resolve->started()) return nullptr;
    return resolve;
  }

 private:
  // What the daemon said about the current group; written on the poll's thread and read
  // by ensureRegistered, both under the poll lock.
  struct GroupState {
    bool collision = false;
    bool failure = false;
  };

  static void onGroupState(AvahiEntryGroup*, AvahiEntryGroupState state, void* context) {
    auto* group = static_cast<GroupState*>(context);
    if (state == AVAHI_ENTRY_GROUP_COLLISION) group->collision = true;
    if (state == AVAHI_ENTRY_GROUP_FAILURE) group->failure = true;
  }

  static void onBrowse(AvahiServiceBrowser*, AvahiIfIndex, AvahiProtocol, AvahiBrowserEvent event,
                       const char* name, const char*, const char*, AvahiLookupResultFlags,
                       void* context) {
    if (name == nullptr) return;
    auto* names = static_cast<BrowsedNames*>(context);
    if (event == AVAHI_BROWSER_NEW) names->add(name);
    if (event == AVAHI_BROWSER_REMOVE) names->remove(name);
  }

  std::shared_ptr<Connection> connection_;
  InterfaceEntry entry_;
  std::shared_ptr<BrowsedNames> names_;
  AvahiEntryGroup* group_ = nullptr;
  std::unique_ptr<GroupState> groupState_ = std::make_unique<GroupState>();
  std::string requested_;  // the instance name the discovery object asks for
  std::string published_;  // the name registered: requested_ or Avahi's alternative of it
  AvahiServiceBrowser* browser_ = nullptr;
};

class AvahiService final : public DnsSdService {
 public:
  AvahiService() : poll_(avahi_threaded_poll_new()) {
    if (!poll_ || avahi_threaded_poll_start(poll_.get()) < 0) {
      throw std::runtime_error("Start DNS-SD event loop failed");
    }
  }

  State connect() override {
    if (connection_) {
      const PollLock lock(poll_.get());
      const int failure = connection_->failure();
      if (failure == 0) return State{std::nullopt, generation_};
    }
    // Gone or never made: drop ours (agents may still hold it) and try a new one.
    connection_.reset();
    auto fresh = std::make_shared<Connection>(poll_.get());
    int error = 0;
    {
      const PollLock lock(poll_.get());
      error = fresh->open();
    }
    if (error != 0) return State{std::string(avahi_strerror(error)), generation_};
    connection_ = std::move(fresh);
    return State{std::nullopt, ++generation_};
  }

  std::unique_ptr<DnsSdAgent> createAgent(const InterfaceEntry& entry,
                                          std::shared_ptr<BrowsedNames> names) override {
    if (!connection_) return nullptr;
    return std::make_unique<AvahiAgent>(connection_, entry, std::move(names));
  }

 private:
  // Declared first: destroyed last, after every connection that runs on it.
  std::unique_ptr<AvahiThreadedPoll, PollDeleter> poll_;
  std::shared_ptr<Connection> connection_;
  std::uint64_t generation_ = 0;
};

}  // namespace

std::unique_ptr<DnsSdService> openDnsSdService() { return std::make_unique<AvahiService>(); }

}  // namespace lumaro::remote
