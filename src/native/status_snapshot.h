#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace lumaro::remote {

// The pairing question waiting for the user.
struct SnapshotPairing {
  std::string requestId;
  std::string peerName;
  std::string code;
  bool identityChanged = false;
};

// One discovered device as the UI lists it.
struct SnapshotDevice {
  std::string id;
  std::string name;
  std::string deviceId;
};

// Everything one status document says, gathered from the service's status copy,
// the native instance and the update integration. The defaults are the document
// of an instance without a service and without an update integration.
struct SnapshotContent {
  std::string status = "Starting";
  std::string discoveryStatus;
  std::string deviceId;
  std::string computerName;
  std::string logDirectory;
  bool hostEnabled = false;
  bool includeAudio = false;
  bool busy = false;
  bool streaming = false;
  bool canControl = false;
  bool audioActive = false;
  std::string audioStatus = "Audio off";
  bool hostRole = false;  // true when the session's role is Host
  std::uint16_t listeningPort = 0;
  std::uint64_t queuedImages = 0;
  double controlRttMs = 0.0;  // written as 0.000000 when not finite
  bool updateAvailable = false;
  bool automaticUpdates = false;
  std::string updateStatus = "WinSparkle initializing";
  std::optional<SnapshotPairing> pairing;
  std::vector<SnapshotDevice> devices;
};

// The status document: one JSON object, no whitespace, members in their fixed
// order. Throws the JSON writer's error when a text is not valid UTF-8.
std::string writeStatusSnapshot(const SnapshotContent& content);

}  // namespace lumaro::remote
