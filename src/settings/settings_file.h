#pragma once

#include <filesystem>
#include <functional>
#include <string>

#include "base/private_file.h"
#include "settings/device_id.h"
#include "settings/device_settings.h"
#include "settings/settings_error.h"

namespace lumaro::remote {

// How a save stores the file. The rename is the commit: a file that is in place but whose
// folder could not be synced to disk is saved, and warn (when set) receives one line for
// the log saying so. syncDirectory replaces the writer's directory sync step in tests.
struct SettingsStorage {
  std::function<void(const std::string&)> warn;
  base::DirectorySync syncDirectory;
};

// Reads settings-v1.ini. A missing file means first run: a new identity is made, saved to
// `path` (creating its directories, as saveSettings does with storage) and returned. A file
// that is unreadable raises SettingsError "Settings unavailable"; one that is too big,
// malformed or damaged raises SettingsError with its fixed text followed by ": ", the path
// and how to repair or replace the file; the file is left exactly as it is; a failed status or size
// query raises std::filesystem::filesystem_error ("exists", "file_size").
DeviceSettings loadSettings(const std::filesystem::path& path, const SettingsStorage& storage = {});

// Replaces the file in one step with the three-key form (other keys are not kept):
// writes a private temporary file beside it, syncs it and renames it over `path` (a link
// there is replaced, never followed). Creates missing parent
// directories ("create_directories" filesystem_error on failure). Throws
// SettingsError "Invalid device identity", "Settings write failed" or
// "Settings atomic replacement failed"; the old file survives every failure.
// Blocks on the file system; callers serialise saves of one path.
void saveSettings(const std::filesystem::path& path, const DeviceSettings& settings,
                  const SettingsStorage& storage = {});

}  // namespace lumaro::remote
