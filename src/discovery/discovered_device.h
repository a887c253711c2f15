#pragma once

#include <chrono>
#include <map>
#include <string>
#include <vector>

#include "net/peer_endpoint.h"
#include "net/probe_result.h"

namespace lumaro::remote {

// A resolved DNS-SD candidate: one advertised instance on one browsing interface.
struct DiscoveredDevice {
  std::string key;       // instance name + "%" + browsing interface index
  std::string deviceId;  // TXT "id"
  std::string name;      // TXT "name"
  std::map<std::string, std::string> txt;
  std::vector<PeerEndpoint> endpoints;

  friend bool operator==(const DiscoveredDevice&, const DiscoveredDevice&) = default;
};

// A device the user can connect to: its last passed probe and when that stops counting.
struct ReachableDevice {
  DiscoveredDevice device;
  ProbeResult probe;
  std::chrono::steady_clock::time_point expiresAt;
};

}  // namespace lumaro::remote
