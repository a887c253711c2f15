#pragma once

#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string>

namespace lumaro::remote::app {

struct FileOwner {
  uid_t uid = 0;
  gid_t gid = 0;
};

// Saves the whole root window of an X display, as a user would see it, as a PNG file.
// Returns an empty string on success, otherwise what went wrong.
//
// The demo runs as root and may be told to write into a folder others can write to: the
// picture goes into a new file of its own beside file (created exclusively, so no link
// planted there is followed), is handed to owner when given, and then renamed over file,
// which replaces whatever file held, a link included, without writing through it.
std::string saveScreenshot(const std::string& display, const std::filesystem::path& file,
                           const std::optional<FileOwner>& owner = std::nullopt);

// The user who ran sudo (SUDO_UID and SUDO_GID) when this program runs as root through
// sudo; none otherwise.
std::optional<FileOwner> sudoUser();

}  // namespace lumaro::remote::app
