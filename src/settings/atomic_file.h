#pragma once

#include <filesystem>
#include <string_view>

namespace lumaro::remote::platform {

enum class ReplaceOutcome {
  Replaced,      // target now holds contents, durably
  WriteFailed,   // the temporary file could not be written or synced; target untouched
  RenameFailed,  // the temporary file is complete but could not replace target
};

// Writes `contents` to `temporary` (truncating; created 0600; a symbolic link in
// its place is refused), syncs it, renames it over `target` in one step and syncs
// the directory, so a reader sees the old or the new file and a crash keeps one
// of them. The parent directory must exist.
ReplaceOutcome replaceFileAtomically(const std::filesystem::path& target,
                                     const std::filesystem::path& temporary,
                                     std::string_view contents);

}  // namespace lumaro::remote::platform
