#pragma once

#include <filesystem>

#include "settings/device_id.h"
#include "settings/device_settings.h"
#include "settings/settings_error.h"

namespace lumaro::remote {

// Reads settings-v1.ini. A missing file means first run: a new identity is made,
// saved to `path` (creating its directories) and returned. A file that is too big,
// unreadable, malformed or damaged raises SettingsError with its fixed text and is
// left exactly as it is; a failed status or size query raises
// std::filesystem::filesystem_error ("exists", "file_size").
DeviceSettings loadSettings(const std::filesystem::path& path);

// Replaces the file in one step with the three-key form (other keys are not kept):
// writes "<path>.tmp", syncs it and renames it over `path`. Creates missing parent
// directories ("create_directories" filesystem_error on failure). Throws
// SettingsError "Invalid device identity", "Settings write failed" or
// "Settings atomic replacement failed"; the old file survives every failure.
void saveSettings(const std::filesystem::path& path, const DeviceSettings& settings);

}  // namespace lumaro::remote
