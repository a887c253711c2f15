#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <span>
#include <string_view>
#include <vector>

namespace lumaro::remote::base {

// Small private files (settings, keys, certificates, pins): only this user can read
// them, a replacement is atomic, and a symbolic link planted under the name is never
// followed. Every function blocks on the file system and may be called from any thread;
// none throws.

enum class PrivateFileOutcome {
  Committed,                    // target holds the new bytes, durably
  CommittedDirectoryNotSynced,  // renamed into place (the commit), but the directory
                                // could not be synced: a crash right now might still
                                // show the old file. The save is done; tell the user
                                // only as a warning.
  WriteFailed,                  // the temporary file could not be made, written or
                                // synced; target untouched
  RenameFailed,                 // the temporary file was complete but could not replace
                                // target; target untouched
};

struct PrivateFileResult {
  PrivateFileOutcome outcome = PrivateFileOutcome::WriteFailed;
  int error = 0;  // errno of the failed step; 0 when Committed

  // The new contents are in place (whether or not the directory sync worked).
  bool committed() const noexcept {
    return outcome == PrivateFileOutcome::Committed ||
           outcome == PrivateFileOutcome::CommittedDirectoryNotSynced;
  }
};

// The directory sync step: returns 0 or an errno. Empty means the real one (fsync of the
// directory; a file system that cannot sync directories, EINVAL, counts as synced).
// Replaceable so tests can make exactly this step fail.
using DirectorySync = std::function<int(const std::filesystem::path& directory)>;

// Replaces target with bytes: a new temporary file beside it (unique name, created
// exclusively with mode 0600, so no link is followed), written, fsynced, closed, renamed
// over target (which replaces a link there rather than following it), then the directory
// is synced. A crash leaves the old or the new contents, never a mix; on failure before
// the rename the temporary file is removed. The parent directory must exist.
PrivateFileResult writePrivateFile(const std::filesystem::path& target,
                                   std::span<const std::uint8_t> bytes,
                                   const DirectorySync& syncDirectory = {});
PrivateFileResult writePrivateFile(const std::filesystem::path& target, std::string_view text,
                                   const DirectorySync& syncDirectory = {});

// Reads a regular file of at most maxBytes into out, never following a symbolic link and
// never blocking on a FIFO planted under the name. Returns 0 or an errno: ENOENT when it
// does not exist; EPERM for a link or anything but a regular file; EFBIG when it is
// larger than maxBytes. out is empty on failure.
int readPrivateFile(const std::filesystem::path& path, std::size_t maxBytes,
                    std::vector<std::uint8_t>& out);

// Deletes path (a link itself, not its target); 0 also when it did not exist, else errno.
int removePrivateFile(const std::filesystem::path& path);

}  // namespace lumaro::remote::base
