#pragma once

#include <filesystem>
#include <string>

namespace lumaro::remote::platform {

// The computer name shown to peers and in the snapshot; "Linux PC" when the
// system cannot tell it.
std::string computerName();

// The data directory of a smoke run: "<temp dir>/LumaroRemoteWpf-smoke-<pid>".
// The temporary folder is shared between users, so the directory is created
// owned by this user with mode 0700, and an existing one that is a symbolic
// link, not a directory, owned by someone else or open to others is refused
// rather than used.
std::filesystem::path smokeDataDirectory();

}  // namespace lumaro::remote::platform
