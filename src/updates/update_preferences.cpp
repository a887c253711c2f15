/*
 * Reads and writes the updater's three settings as key=value lines in update-v1.ini within the
 * data directory. Loading starts from the struct's defaults and overwrites a field only for a
 * recognised key with a value that parses. A missing file, an unknown key or a malformed value
 * therefore leaves the default, and a key given twice ends with its last valid value. Saving
 * writes all three keys through the private-file writer.
 */
#include "updates/update_preferences.h"

#include <charconv>
#include <fstream>
#include <sstream>

#include "base/private_file.h"
#include "updates/appcast.h"

namespace lumaro::remote {

namespace {

std::filesystem::path fileOf(const std::filesystem::path& dataDirectory) {
  return dataDirectory / "update-v1.ini";
}

}  // namespace

UpdatePreferences loadUpdatePreferences(const std::filesystem::path& dataDirectory) {
  UpdatePreferences preferences;
  // A missing file leaves the stream failed, so getline returns false at once and the defaults
  // come back.
  std::ifstream in(fileOf(dataDirectory));
  std::string line;
  // At most 16 lines are read; anything after them is ignored.
  for (int lines = 0; lines < 16 && std::getline(in, line); ++lines) {
    // Split at the first '=', so "skippedVersion=1.2=3" gives the value "1.2=3".
    const auto equals = line.find('=');
    if (equals == std::string::npos) continue;
    const std::string key = line.substr(0, equals);
    const std::string value = line.substr(equals + 1);
    if (key == "automaticChecks") {
      // Only exactly "1" turns checks on; "true" or "1 " reads as off.
      preferences.automaticChecks = value == "1";
    } else if (key == "lastCheck") {
      std::int64_t seconds = 0;
      const auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), seconds);
      // The whole value must be a number: "1700000000" is taken, "17x" or " 17" is not, and a
      // leading minus sign parses as a negative time.
      if (error == std::errc() && end == value.data() + value.size()) {
        preferences.lastCheck = seconds;
      }
    } else if (key == "skippedVersion" && compareVersions(value, value).has_value()) {
      preferences.skippedVersion = value;
    }
  }
  return preferences;
}

bool saveUpdatePreferences(const std::filesystem::path& dataDirectory,
                           const UpdatePreferences& preferences) {
  std::ostringstream out;
  out << "automaticChecks=" << (preferences.automaticChecks ? 1 : 0) << '\n'
      << "lastCheck=" << preferences.lastCheck << '\n'
      << "skippedVersion=" << preferences.skippedVersion << '\n';
  // Returns whether the write was committed; the caller decides whether a failure matters.
  return base::writePrivateFile(fileOf(dataDirectory), out.str()).committed();
}

}  // namespace lumaro::remote
