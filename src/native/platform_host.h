#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace lumaro::remote::platform {

// The system's host name as the kernel holds it: any bytes, not necessarily text.
// nullopt when it cannot be read. computerNameFrom turns it into the shown name.
std::optional<std::string> hostName();

// The data directory of a smoke run: "<temp dir>/LumaroRemoteWpf-smoke-<pid>".
// The temporary folder is shared between users, so the directory is created
// owned by this user with mode 0700, and an existing one that is a symbolic
// link, not a directory, owned by someone else or open to others is refused
// rather than used.
std::filesystem::path smokeDataDirectory();

}  // namespace lumaro::remote::platform
