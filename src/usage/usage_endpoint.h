#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

namespace lumaro::remote {

// Where usage events go. Only the build (and tests, through this value) choose it; no
// user setting does.
struct UsageEndpoint {
  std::string host;  // empty: reporting is not configured and nothing is sent
  std::uint16_t port = 443;
  // A PEM file of the authorities trusted for the server; empty: the system's store.
  std::filesystem::path caFile;
};

// The endpoint fixed at build time (the LUMARO_USAGE_HOST cache variable, port 443, the
// system's store).
UsageEndpoint builtInUsageEndpoint();

// True when the environment asks for no tracking (DO_NOT_TRACK=1).
bool doNotTrackRequested();

}  // namespace lumaro::remote
