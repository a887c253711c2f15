#pragma once

#include <filesystem>

namespace lumaro::remote {

// The Viewer's latency mode, kept in a file of its own beside settings-v1.ini
// (viewer-latency-v1.ini, one line "LowLatency=0" or "LowLatency=1"), so the
// device settings file keeps exactly its three keys.
inline constexpr const char* kViewerLatencyFileName = "viewer-latency-v1.ini";

// True when the file says LowLatency=1; false when it says 0 or does not exist.
// Raises SettingsError "Viewer latency setting malformed" for anything else (the
// file is left as it is) and "Viewer latency setting unavailable" when it cannot be
// read.
bool loadLowLatency(const std::filesystem::path& path);

// Replaces the file in one step (a private temporary file renamed over it; a link
// there is replaced, never followed), creating missing parent directories. Raises
// SettingsError "Viewer latency setting write failed"; the old file survives.
void saveLowLatency(const std::filesystem::path& path, bool lowLatency);

}  // namespace lumaro::remote
