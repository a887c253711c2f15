#pragma once

#include <cstdint>
#include <filesystem>
#include <span>
#include <vector>

namespace lumaro::remote::platform {

// Small private files for the identity key store, the certificate store and the pin
// store. Every function returns 0 or the errno of the failed step; none throws.

// Creates directory (and missing parents) so that it ends as a real directory, not a
// symbolic link, owned by this user with mode 0700.
int ensurePrivateDirectory(const std::filesystem::path& directory);

// Replaces path atomically with bytes: a temporary file in the same directory with mode
// 0600, written, flushed to disk, renamed over path, then the directory is flushed. A
// crash leaves either the old or the new contents, never a mix.
int writeFileAtomically(const std::filesystem::path& path, std::span<const std::uint8_t> bytes);

// Reads a regular file (never following a symbolic link) of at most maxBytes into out.
// ENOENT when it does not exist; EFBIG when it is larger than maxBytes.
int readPrivateFile(const std::filesystem::path& path, std::size_t maxBytes,
                    std::vector<std::uint8_t>& out);

// Deletes path; 0 also when it did not exist. (Tests and repairs by the user.)
int removePrivateFile(const std::filesystem::path& path);

}  // namespace lumaro::remote::platform
