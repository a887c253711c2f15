#pragma once

#include <filesystem>

namespace lumaro::remote::base {

// Makes directory (and any missing parents, with default modes) so that it ends as a
// real directory, not a symbolic link, owned by this user, with mode 0700 (tightened if
// it existed looser). Returns 0 or an errno: ENOTDIR when a link or a non-directory
// holds the name, EPERM when another user owns it. Blocks on the file system; any
// thread; never throws.
int makePrivateDirectory(const std::filesystem::path& directory);

}  // namespace lumaro::remote::base
