#include "settings/data_directory.h"

#include "settings/settings_error.h"
#include "settings/user_folders.h"

namespace lumaro::remote {

namespace {

constexpr const char* folderName = "LumaroRemote";

// A relative or empty base would make the data directory depend on the working
// directory of whoever loads the library; such values are ignored.
bool usable(const std::optional<std::string>& value) {
  return value && !value->empty() && std::filesystem::path(*value).is_absolute();
}

}  // namespace

std::filesystem::path dataDirectoryFor(const UserFolders& folders) {
  if (usable(folders.xdgDataHome)) {
    return std::filesystem::path(*folders.xdgDataHome) / folderName;
  }
  for (const auto* home : {&folders.home, &folders.accountHome}) {
    if (usable(*home)) {
      return std::filesystem::path(**home) / ".local" / "share" / folderName;
    }
  }
  throw SettingsError("LOCALAPPDATA unavailable");
}

std::filesystem::path dataDirectory() {
  UserFolders folders;
  folders.xdgDataHome = platform::environmentVariable("XDG_DATA_HOME");
  folders.home = platform::environmentVariable("HOME");
  if (!usable(folders.xdgDataHome) && !usable(folders.home)) {
    folders.accountHome = platform::accountHomeDirectory();
  }
  return dataDirectoryFor(folders);
}

}  // namespace lumaro::remote
