#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace lumaro::remote {

// The per-user data directory: $XDG_DATA_HOME/LumaroRemote when that variable is
// an absolute path, else <home>/.local/share/LumaroRemote with home from $HOME
// (absolute) or the account database. Throws SettingsError("LOCALAPPDATA
// unavailable") when no base can be found. Creates nothing.
std::filesystem::path dataDirectory();

// The same rule over given values (nullopt: unset), so it can be checked without
// touching the process environment.
struct UserFolders {
  std::optional<std::string> xdgDataHome;
  std::optional<std::string> home;
  std::optional<std::string> accountHome;
};
std::filesystem::path dataDirectoryFor(const UserFolders& folders);

}  // namespace lumaro::remote
