/*
 * Stores validated, normalised DNS-SD candidates by key and runs one probe schedule per record.
 * upsertDevice admits or replaces a record, and beginProbe hands out at most one ProbeTarget per
 * record at a time. completeProbe credits a result only to that exact target, then either keeps
 * the pass for 30 s or backs off 5 s, and reachableDevices lists the unexpired passes. Each
 * replacement takes a new generation from a table-wide counter, so a probe started for an older
 * record is never credited to a newer one. Time comes only from the callers' now.
 */
#include "discovery/device_table.h"

#include <algorithm>
#include <utility>

#include "net/ipv6_address.h"

namespace lumaro::remote {
namespace {

constexpr std::size_t kMaxKeyBytes = 1009;
constexpr std::size_t kMaxIdBytes = 256;
constexpr std::size_t kMaxNameBytes = 1024;

// Exact match: a missing key or any other text, such as "1 " for "1", is false.
bool txtIs(const std::map<std::string, std::string>& txt, const std::string& key,
           const std::string& value) {
  const auto found = txt.find(key);
  return found != txt.end() && found->second == value;
}

// The endpoints worth probing, in order: valid unicast IPv6 with a port, link-local ones
// carrying their scope as interface, canonical text, no duplicates. Empty if none.
std::vector<PeerEndpoint> normaliseEndpoints(const std::vector<PeerEndpoint>& endpoints) {
  std::vector<PeerEndpoint> normalised;
  for (PeerEndpoint endpoint : endpoints) {
    const auto address = Ipv6Address::parse(endpoint.address);
    if (endpoint.port == 0 || !address || address->isUnspecified() || address->isMulticast()) {
      continue;
    }
    // Scope and interface must agree when both are set; 0 in either means unknown.
    if (endpoint.scopeId != 0 && endpoint.interfaceIndex != 0 &&
        endpoint.scopeId != endpoint.interfaceIndex) {
      continue;
    }
    // Link-local addresses need a scope: the interface stands in for a missing one and the two are
    // then made equal, so {FE80:0:0:0:0:0:0:B0, 4000, scope 0, interface 7} becomes {fe80::b0,
    // 4000, 7, 7}.
    if (address->isLinkLocal()) {
      if (endpoint.scopeId == 0) endpoint.scopeId = endpoint.interfaceIndex;
      if (endpoint.scopeId == 0) continue;
      endpoint.interfaceIndex = endpoint.scopeId;
    }
    endpoint.address = address->toString();
    // Duplicates are found after canonicalisation: {fe80::b0, 4000, 7, 0} also normalises to
    // {fe80::b0, 4000, 7, 7} and is dropped, and the first copy keeps its place.
    if (std::find(normalised.begin(), normalised.end(), endpoint) == normalised.end()) {
      normalised.push_back(std::move(endpoint));
    }
  }
  return normalised;
}

bool usableLocalAddress(const std::string& text) {
  const auto address = Ipv6Address::parse(text);
  return address && !address->isUnspecified() && !address->isMulticast();
}

}  // namespace

bool isIdentityText(std::string_view text, std::size_t maxBytes) {
  if (text.empty() || text.size() > maxBytes) {
    return false;
  }
  std::size_t i = 0;
  while (i < text.size()) {
    const auto byte = static_cast<unsigned char>(text[i]);
    if (byte == 0) return false;
    if (byte < 0x80) {
      ++i;
      continue;
    }
    std::size_t length;
    std::uint32_t codePoint;
    // c0 and c1 are left out because they can only start overlong two-byte forms; f5 and above are
    // left out as well.
    if (byte >= 0xc2 && byte <= 0xdf) {
      length = 2;
      codePoint = byte & 0x1f;
    } else if (byte >= 0xe0 && byte <= 0xef) {
      length = 3;
      codePoint = byte & 0x0f;
    } else if (byte >= 0xf0 && byte <= 0xf4) {
      length = 4;
      codePoint = byte & 0x07;
    } else {
      return false;  // continuation byte, overlong lead (c0, c1) or beyond U+10FFFF
    }
    if (text.size() - i < length) return false;
    for (std::size_t k = 1; k < length; ++k) {
      const auto next = static_cast<unsigned char>(text[i + k]);
      if ((next & 0xc0) != 0x80) return false;
      codePoint = (codePoint << 6) | (next & 0x3f);
    }
    // e0 and f0 leads can still encode overlong values, so the decoded value must reach the least
    // its length needs: e0 80 af decodes to 0x2f, which is below 0x800, so it fails.
    const std::uint32_t minimum = length == 2 ? 0x80 : length == 3 ? 0x800 : 0x10000;
    if (codePoint < minimum || codePoint > 0x10ffff ||
        (codePoint >= 0xd800 && codePoint <= 0xdfff)) {
      return false;
    }
    i += length;
  }
  return true;
}

DeviceTable::DeviceTable(std::string ownDeviceId) : ownDeviceId_(std::move(ownDeviceId)) {}

bool DeviceTable::upsertDevice(const DiscoveredDevice& candidate) {
  // The endpoint count is bounded before normalisation, so 65 copies of one endpoint are refused
  // although they would collapse to one.
  const bool valid =
      isIdentityText(candidate.key, kMaxKeyBytes) &&
      isIdentityText(candidate.deviceId, kMaxIdBytes) &&
      isIdentityText(candidate.name, kMaxNameBytes) && candidate.deviceId != ownDeviceId_ &&
      txtIs(candidate.txt, "id", candidate.deviceId) && txtIs(candidate.txt, "proto", "1") &&
      txtIs(candidate.txt, "tls", "1") && txtIs(candidate.txt, "pair", "1") &&
      txtIs(candidate.txt, "dhello", "1") && candidate.endpoints.size() <= kMaxEndpoints;
  // A rejected re-resolution also removes the record stored under the key, so a Host that turns
  // invalid stops being listed at once.
  if (!valid) {
    records_.erase(candidate.key);
    return false;
  }
  DiscoveredDevice normalised = candidate;
  normalised.endpoints = normaliseEndpoints(candidate.endpoints);
  if (normalised.endpoints.empty()) {
    records_.erase(candidate.key);
    return false;
  }
  const auto existing = records_.find(candidate.key);
  // A full table refuses new keys without evicting anything, while stored keys can still be
  // updated.
  if (existing == records_.end() && records_.size() >= kMaxRecords) {
    return false;
  }
  // Stored devices are already normalised, so an identical re-resolution keeps its generation,
  // pending probe, pass and back-off.
  if (existing != records_.end() && existing->second.device == normalised) {
    return true;
  }
  // A fresh Record has no pass and no pending probe, and its nextProbeAt is left at its default,
  // so the next beginProbe finds it due.
  Record record;
  record.device = std::move(normalised);
  record.generation = ++generationCounter_;
  records_.insert_or_assign(candidate.key, std::move(record));
  return true;
}

void DeviceTable::removeDevice(const std::string& key) { records_.erase(key); }

std::optional<ProbeTarget> DeviceTable::beginProbe(const std::string& key,
                                                   std::size_t endpointIndex, TimePoint now) {
  const auto found = records_.find(key);
  if (found == records_.end()) {
    return std::nullopt;
  }
  Record& record = found->second;
  // Abandonment is noticed only here, on the next probe request for the record; completeProbe
  // refuses late results through its own deadline check.
  if (record.pendingProbe && now >= record.probeDeadline) {
    // A probe that never reported back is abandoned and counts as a failure.
    record.pendingProbe.reset();
    record.lastResult.reset();
    record.nextProbeAt = now + kRetryDelay;
  }
  if (endpointIndex >= record.device.endpoints.size() || record.pendingProbe) {
    return std::nullopt;
  }
  if (now < record.nextProbeAt) {
    return std::nullopt;
  }
  // Clearing the pass means a record is not listed while its next probe runs.
  record.lastResult.reset();
  ++record.probeAttempt;
  record.pendingProbe = ProbeTarget{key, record.generation, record.probeAttempt,
                                    record.device.endpoints[endpointIndex]};
  record.probeDeadline = now + kProbeTimeout;
  return record.pendingProbe;
}

bool DeviceTable::completeProbe(const ProbeTarget& target, const ProbeResult& result,
                                TimePoint now) {
  const auto found = records_.find(target.key);
  if (found == records_.end()) {
    return false;
  }
  Record& record = found->second;
  // Only the exact outstanding target counts; a mismatch returns false and leaves that probe
  // pending for its own result.
  if (!record.pendingProbe || record.pendingProbe->generation != target.generation ||
      record.pendingProbe->attempt != target.attempt ||
      !(record.pendingProbe->endpoint == target.endpoint)) {
    return false;
  }
  const PeerEndpoint endpoint = record.pendingProbe->endpoint;
  record.pendingProbe.reset();
  // The result must match the requested route and the pinned interface if there is one, name some
  // interface and a usable local address, and arrive strictly before the deadline: a probe started
  // at t0 that reports at t0+12 s fails.
  const bool pass =
      result.passed && now < record.probeDeadline && result.address == endpoint.address &&
      result.port == endpoint.port && result.scopeId == endpoint.scopeId &&
      (endpoint.interfaceIndex == 0 || endpoint.interfaceIndex == result.interfaceIndex) &&
      result.interfaceIndex != 0 && usableLocalAddress(result.localAddress);
  if (pass) {
    record.lastResult = result;
    record.resultExpiresAt = now + kPassLifetime;
    return true;
  }
  // A failure blocks new probes for 5 s: a failure at t0+2 s allows the next probe from t0+7 s.
  record.lastResult.reset();
  record.nextProbeAt = now + kRetryDelay;
  return false;
}

std::vector<ReachableDevice> DeviceTable::reachableDevices(TimePoint now) const {
  std::vector<ReachableDevice> devices;
  for (const auto& [key, record] : records_) {
    // A TXT busy=1 hides the record even when it has a fresh pass.
    if (txtIs(record.device.txt, "busy", "1")) {
      continue;
    }
    if (record.lastResult && now < record.resultExpiresAt) {
      devices.push_back({record.device, *record.lastResult, record.resultExpiresAt});
    }
  }
  return devices;
}

void DeviceTable::clear() { records_.clear(); }

const DiscoveredDevice* DeviceTable::find(const std::string& key) const {
  const auto found = records_.find(key);
  return found == records_.end() ? nullptr : &found->second.device;
}

std::vector<ReachableDevice> freshDevices(std::vector<ReachableDevice> devices,
                                          std::chrono::steady_clock::time_point now) {
  // Same strict boundary as reachableDevices: an entry that expires at t is gone at t.
  std::erase_if(devices, [&](const ReachableDevice& device) { return now >= device.expiresAt; });
  return devices;
}

}  // namespace lumaro::remote
