#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

namespace lumaro::remote {

// The updater's own settings in the data directory ("update-v1.ini"): whether the daily
// check runs, when the last check was (seconds since the epoch) and the version the user
// chose to skip.
struct UpdatePreferences {
  bool automaticChecks = false;
  std::int64_t lastCheck = 0;
  std::string skippedVersion;
};

// Missing or unreadable lines keep their defaults. Blocks on the file system.
UpdatePreferences loadUpdatePreferences(const std::filesystem::path& dataDirectory);
// Written atomically, private to the user; false when it could not be.
bool saveUpdatePreferences(const std::filesystem::path& dataDirectory,
                           const UpdatePreferences& preferences);

}  // namespace lumaro::remote
