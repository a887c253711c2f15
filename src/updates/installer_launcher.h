#pragma once

#include <filesystem>
#include <functional>
#include <string>

namespace lumaro::remote {

// Runs the verified package's installer with its feed signature (Base64) and answers
// whether it installed. Blocks until the installer ends; called on the updater's thread.
using InstallerLauncher =
    std::function<bool(const std::filesystem::path& package, const std::string& signature)>;

// The installed root helper through pkexec (its own polkit action), told that the
// updater started it; the helper checks the package again before apt installs it.
InstallerLauncher makePkexecLauncher();

// Where the package installs the helper.
inline constexpr const char* kUpdateHelperPath =
    "/usr/libexec/lumaro-remote/lumaro-remote-update-helper";
// The helper's first argument: it was started by the updater.
inline constexpr const char* kStartedByUpdater = "--started-by-updater";

}  // namespace lumaro::remote
