#pragma once

#include <filesystem>
#include <string>

namespace lumaro::remote::app {

// Saves the whole root window of an X display, as a user would see it, as a PNG file.
// Returns an empty string on success, otherwise what went wrong.
std::string saveScreenshot(const std::string& display, const std::filesystem::path& file);

}  // namespace lumaro::remote::app
