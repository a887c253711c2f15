#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "base/steady_time.h"
#include "discovery/discovered_device.h"

namespace lumaro::remote {

// One probe the table wants run: which record (key and generation), which attempt, and
// the endpoint to probe. completeProbe takes the result only for this exact target.
struct ProbeTarget {
  std::string key;
  std::uint64_t generation = 0;
  std::uint64_t attempt = 0;
  PeerEndpoint endpoint;
};

// The discovered devices, their probe schedule and their last passed probes. Pure logic
// with the time passed in by the caller (steady clock), so it never sleeps and tests can
// drive the schedule. Not thread-safe: the discovery worker owns it.
class DeviceTable {
 public:
  using TimePoint = base::SteadyTime;

  static constexpr std::size_t kMaxRecords = 256;
  static constexpr std::size_t kMaxEndpoints = 64;
  static constexpr auto kProbeTimeout = std::chrono::seconds(12);
  static constexpr auto kRetryDelay = std::chrono::seconds(5);
  static constexpr auto kPassLifetime = std::chrono::seconds(30);

  // ownDeviceId: this installation's identifier; its own advertisement is never stored.
  explicit DeviceTable(std::string ownDeviceId);

  // Validates and normalises the candidate and stores it (an unchanged re-resolution
  // keeps its probe state). False when it is not (now) in the table: invalid candidates
  // also remove any record with their key.
  bool upsertDevice(const DiscoveredDevice& candidate);
  void removeDevice(const std::string& key);
  // The probe to run for endpoint endpointIndex of the record, if one is due now.
  std::optional<ProbeTarget> beginProbe(const std::string& key, std::size_t endpointIndex,
                                        TimePoint now);
  // Records the result of a probe started by beginProbe; true when it counts as a pass.
  bool completeProbe(const ProbeTarget& target, const ProbeResult& result, TimePoint now);
  // Devices with a pass younger than 30 s, in key order; busy Hosts are left out.
  std::vector<ReachableDevice> reachableDevices(TimePoint now) const;
  void clear();

  std::size_t size() const { return records_.size(); }
  // The stored (normalised) candidate, for inspection.
  const DiscoveredDevice* find(const std::string& key) const;

 private:
  struct Record {
    DiscoveredDevice device;
    std::uint64_t generation = 0;
    std::uint64_t probeAttempt = 0;
    std::optional<ProbeTarget> pendingProbe;
    TimePoint probeDeadline{};
    std::optional<ProbeResult> lastResult;
    TimePoint resultExpiresAt{};
    TimePoint nextProbeAt{};
  };

  std::string ownDeviceId_;
  std::uint64_t generationCounter_ = 0;
  std::map<std::string, Record> records_;
};

// The consumer's last filter: drops entries whose expiry has passed at `now`.
std::vector<ReachableDevice> freshDevices(std::vector<ReachableDevice> devices,
                                          std::chrono::steady_clock::time_point now);

// Not empty, at most maxBytes, no NUL, strict UTF-8 (no overlong forms, no surrogates,
// nothing above U+10FFFF).
bool isIdentityText(std::string_view text, std::size_t maxBytes);

}  // namespace lumaro::remote
