#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "discovery/discovered_device.h"
#include "video/viewer/bgra_image.h"

namespace lumaro::remote {

struct CursorImage;  // the remote cursor, made by the cursor code; crosses threads shared

// The pairing question waiting for the user.
struct PairingPrompt {
  std::string requestId;
  std::string peerName;
  std::string code;
  bool identityChanged = false;

  friend bool operator==(const PairingPrompt&, const PairingPrompt&) = default;
};

// The role of a session; None while no session runs.
enum class SessionRole : int { None = 0, Host = 1, Viewer = 2 };

// One record for the service's own status and for each session's; a copy is what the
// snapshot and the Viewer window read. Plain data: copied across threads.
struct ServiceStatus {
  std::string status = "Starting";
  std::string discoveryStatus;
  bool hostEnabled = false;
  bool busy = false;
  bool streaming = false;
  bool canControl = false;
  SessionRole role = SessionRole::None;
  std::uint64_t sessionSerial = 0;
  std::uint16_t listeningPort = 0;
  bool frameSizeSupported = false;
  std::optional<PairingPrompt> pairing;
  std::vector<ReachableDevice> devices;
  std::shared_ptr<const BgraImage> latestImage;
  std::shared_ptr<const CursorImage> cursor;
  double latencyMs = 0.0;
  bool hasLatency = false;
  double controlRttMs = 50.0;
  std::uint64_t queuedImages = 0;
  // The Viewer's presentation figures for the window's progress and stall lines: images
  // decoded in this session, the PTS of the last one, and the queue's stall recoveries.
  std::uint64_t decodedFrames = 0;
  std::uint64_t decodedPtsNs = 0;
  std::uint64_t stallRecoveries = 0;
  bool audioActive = false;
  std::string audioStatus = "Audio off";
};

}  // namespace lumaro::remote
