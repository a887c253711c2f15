#pragma once

#include <filesystem>

namespace lumaro::remote::base {

// What to do with an existing directory of ours that others may enter or read.
enum class LooserDirectory {
  Tighten,  // our own store: set it to 0700 and use it
  Refuse,   // a shared place (a temporary folder) where someone may have prepared it: EACCES
};

// Makes directory (and any missing parents, with default modes) so that it ends as a
// real directory, not a symbolic link, owned by this user, with mode 0700. Returns 0 or
// an errno: ENOTDIR when a link or a non-directory holds the name, EPERM when another
// user owns it, EACCES when it grants group or others access and looser is Refuse.
// Blocks on the file system; any thread; never throws.
int makePrivateDirectory(const std::filesystem::path& directory,
                         LooserDirectory looser = LooserDirectory::Tighten);

}  // namespace lumaro::remote::base
