#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "session/service_status.h"

namespace lumaro::remote {

struct NativeInstance;

// The pairing question waiting for the user.
using SnapshotPairing = PairingPrompt;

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
  bool lowLatency = false;
  bool busy = false;
  bool streaming = false;
  bool canControl = false;
  bool audioActive = false;
  std::string audioStatus = "Audio off";
  SessionRole role = SessionRole::None;  // the session's role: none, Host or Viewer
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
// order. Throws the JSON writer's error when a text is not valid UTF-8. A
// round-trip time that is not a finite number is written as 0.000000, never as
// a word JSON does not have.
std::string writeStatusSnapshot(const SnapshotContent& content);

// The service's part of the document, taken from one status copy.
void fillFromStatus(SnapshotContent& content, const ServiceStatus& status);

// The whole document of an instance: the service's status copy (the default
// status without a service), then the instance's values under its
// settingsMutex, then the update integration's. Any thread.
std::string buildStatusSnapshot(const NativeInstance& instance);

}  // namespace lumaro::remote
