#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace lumaro::remote {

// What the updater is built with. Only the build (and tests, through this value) choose
// the feed, its key and the authority trusted for it; no user setting does.
struct UpdateConfig {
  std::string appcastUrl;  // https://host[:port]/plain/path
  std::string publicKey;   // Ed25519, 32 bytes as 44 characters of Base64
  std::string version = "0.7.0";
  bool disabled = false;  // the library was opened in smoke mode
  // A PEM file of the authorities trusted for the feed and downloads; empty: the system's.
  std::filesystem::path caFile;
  // The data directory: the updater's own settings and its private download folder.
  std::filesystem::path dataDirectory;
};

// The feed and key fixed at build time (LUMARO_UPDATE_APPCAST_URL, LUMARO_UPDATE_PUBLIC_KEY).
UpdateConfig builtInUpdateConfig();

// The first reason config cannot be used, as the status tells it, or nothing when it can.
std::optional<std::string> updateConfigProblem(const UpdateConfig& config);

}  // namespace lumaro::remote
