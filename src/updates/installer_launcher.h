#pragma once

#include <filesystem>
#include <functional>

namespace lumaro::remote {

// Runs the verified package's installer and answers whether it installed. Blocks until
// the installer ends; called on the updater's thread.
using InstallerLauncher = std::function<bool(const std::filesystem::path& package)>;

// The installed root helper through pkexec (its own polkit action), told that the
// updater started it; the helper checks the package again before apt installs it.
InstallerLauncher makePkexecLauncher();

// Where the package installs the helper.
inline constexpr const char* kUpdateHelperPath =
    "/usr/libexec/lumaro-remote/lumaro-remote-update-helper";

}  // namespace lumaro::remote
