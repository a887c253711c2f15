#pragma once

// The parts of the core's status document that the program shows or acts on.

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace lumaro::remote::app {

struct PairingQuestion {
  std::string requestId;
  std::string peerName;
  std::string code;
  bool identityChanged = false;
};

struct ListedDevice {
  std::string id;        // the record's key, "<instance>%<ifindex>"
  std::string name;      // the device's computer name
  std::string deviceId;  // its device identifier
};

struct Snapshot {
  std::string status;
  std::string discoveryStatus;
  std::string deviceId;
  std::string computerName;
  std::string version;
  std::string logDirectory;
  bool hostEnabled = false;
  bool includeAudio = false;
  bool lowLatency = false;
  bool busy = false;
  bool streaming = false;
  bool canControl = false;
  bool beingRemotelyControlled = false;  // a Host's session in which the peer has control
  unsigned listeningPort = 0;            // the Host's control port, 0 when not listening
  bool audioActive = false;
  std::string audioStatus;
  unsigned long long queuedImages = 0;
  double controlRttMs = 0;
  bool updateAvailable = false;
  bool automaticUpdates = false;
  std::string updateStatus;
  std::optional<PairingQuestion> pairing;
  std::vector<ListedDevice> devices;
};

// Reads a status document; throws std::runtime_error when it is not one.
Snapshot parseSnapshot(std::string_view document);

// Discovery's status text when discovery cannot work (no DNS-SD service, no IPv6
// interface to work on): then no device can be found and none can find this one.
// Nothing while it works or has not reported yet.
std::optional<std::string> discoveryFailure(const Snapshot& snapshot);
// Discovery has reported how it stands (it has not when the core just started).
bool discoveryReported(const Snapshot& snapshot);
// How long a search that found nothing waits past its own wait for that first report.
inline constexpr std::chrono::seconds kDiscoveryFirstReportLimit{10};

}  // namespace lumaro::remote::app
