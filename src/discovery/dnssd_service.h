#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "discovery/browsed_names.h"
#include "discovery/dnssd_records.h"
#include "discovery/interface_scan.h"

namespace lumaro::remote {

// One resolution in flight. Destroying it cancels it. Worker thread only.
class DnsSdResolve {
 public:
  virtual ~DnsSdResolve() = default;
  // Nothing while no answer has come; then the answer, or an empty optional inside
  // when the service reported a failure.
  virtual std::optional<std::optional<ResolvedInstance>> result() = 0;
};

// The platform's objects for one interface: a registration (entry group) and a browse
// bound to the interface index, IPv6 only. Destroying it withdraws the registration and
// cancels the browse. Worker thread only; the browse feeds `names` on the platform's
// own thread.
class DnsSdAgent {
 public:
  virtual ~DnsSdAgent() = default;
  // Registers the service on this interface when not registered yet. A failed attempt
  // is retried by the next call, and so is a registration the daemon gave up later: after
  // a name conflict under the platform's alternative name ("Lumaro-<id> #2"), which
  // Viewers accept because they know a Host by its TXT "id".
  virtual void ensureRegistered(const std::string& instance, std::uint16_t port,
                                const std::vector<std::pair<std::string, std::string>>& txt) = 0;
  virtual void withdraw() = 0;
  virtual bool registered() const = 0;
  // Starts a new browse (keeping the known names) and cancels the old one.
  virtual void restartBrowse() = 0;
  // Starts resolving one instance name on this interface; null when it cannot start.
  virtual std::unique_ptr<DnsSdResolve> resolve(const std::string& instance) = 0;
};

// The connection to the platform's DNS-SD service. Worker thread only.
class DnsSdService {
 public:
  struct State {
    std::optional<std::string> error;  // the service's error text while unreachable
    std::uint64_t connection = 0;      // changes whenever a new connection is made
  };
  virtual ~DnsSdService() = default;
  // Connects when not connected (again after the service went away); agents made on an
  // earlier connection are dead once `connection` changed and must be dropped.
  virtual State connect() = 0;
  // Creates the agent of one interface and starts its browse into `names`.
  virtual std::unique_ptr<DnsSdAgent> createAgent(const InterfaceEntry& entry,
                                                  std::shared_ptr<BrowsedNames> names) = 0;
};

// The platform's DNS-SD service (Avahi on Linux). Does not connect yet.
std::unique_ptr<DnsSdService> openDnsSdService();

}  // namespace lumaro::remote
