/*
 * Loads and saves settings-v1.ini as key=value lines. loadSettings creates and saves a fresh
 * identity when the file is missing. Otherwise it checks the size, reads at most one byte past the
 * limit, parses every line into a map and validates schema, deviceId and includeAudio.
 * saveSettings validates the identifier, creates the parent directories, writes exactly three keys
 * through base::writePrivateFile and turns its outcome into a return, a warning or a
 * SettingsError.
 */
#include "settings/settings_file.h"

#include <fstream>
#include <map>
#include <string>
#include <string_view>
#include <system_error>

#include "base/private_file.h"

namespace lumaro::remote {

namespace fs = std::filesystem;

namespace {

constexpr std::uintmax_t maxFileBytes = 8192;
constexpr const char* malformed = "Settings malformed or duplicate key";
constexpr const char* damaged = "Settings/identity damaged; explicit reset required";

// A file that is there but cannot be used is left as it is; the message keeps its fixed
// text first and then says which file it is and what the user can do about it.
SettingsError unusable(const char* text, const fs::path& path) {
  // Example: a too-big /d/settings-v1.ini gives "Settings file exceeds limit: /d/settings-v1.ini
  // (move it away ...".
  return SettingsError(std::string(text) + ": " + path.string() +
                       " (move it away to start with a new device identifier, or repair it: "
                       "the lines schema=1, deviceId=<lower-case UUID> and includeAudio=0 or 1)");
}

std::string readBounded(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in.is_open()) {
    throw SettingsError("Settings unavailable");
  }
  // One byte more than allowed: a file that grew after the size check is still
  // caught instead of being read without bound.
  std::string contents(maxFileBytes + 1, '\0');
  in.read(contents.data(), static_cast<std::streamsize>(contents.size()));
  // A short read at end of file sets eofbit and failbit but not badbit, so only an I/O error
  // throws here.
  if (in.bad()) {
    throw SettingsError("Settings unavailable");
  }
  contents.resize(static_cast<std::size_t>(in.gcount()));
  if (contents.size() > maxFileBytes) {
    throw unusable("Settings file exceeds limit", path);
  }
  return contents;
}

std::map<std::string, std::string, std::less<>> parseLines(std::string_view text,
                                                           const fs::path& path) {
  // The transparent comparator lets find take a string_view key without building a string.
  std::map<std::string, std::string, std::less<>> values;
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    // The last line may lack a line feed: find gives npos and the rest of the text becomes the
    // line.
    text = end == std::string_view::npos ? std::string_view{} : text.substr(end + 1);
    // Only one trailing CR is removed per line, so "1\r\r" keeps "1\r" as the value and fails
    // validation later.
    if (line.ends_with('\r')) {
      line.remove_suffix(1);
    }
    const std::size_t equals = line.find('=');
    // An empty line, including one that was only a CR, is rejected, as is a line without '='. A
    // line starting with '=' passes with an empty key.
    if (line.empty() || equals == std::string_view::npos) {
      throw unusable(malformed, path);
    }
    // The key is everything before the first '='; any later '=' belongs to the value, so note=a=b
    // stores "a=b".
    const auto [it, inserted] =
        values.emplace(std::string(line.substr(0, equals)), std::string(line.substr(equals + 1)));
    if (!inserted) {
      throw unusable(malformed, path);
    }
  }
  return values;
}

std::string valueOf(const std::map<std::string, std::string, std::less<>>& values,
                    std::string_view key) {
  const auto it = values.find(key);
  // A missing key reads as empty, which no required key accepts, so it ends as the damaged-file
  // error.
  return it == values.end() ? std::string{} : it->second;
}

DeviceSettings createIdentity(const fs::path& path, const SettingsStorage& storage) {
  DeviceSettings settings{generateDeviceId(), false};
  saveSettings(path, settings, storage);
  return settings;
}

}  // namespace

DeviceSettings loadSettings(const fs::path& path, const SettingsStorage& storage) {
  std::error_code error;
  const fs::file_status status = fs::status(path, error);
  // not_found is checked before error, so a missing file starts a first run whatever error status
  // reported.
  if (status.type() == fs::file_type::not_found) {
    return createIdentity(path, storage);
  }
  if (error) {
    throw fs::filesystem_error("exists", path, error);
  }
  const std::uintmax_t size = fs::file_size(path, error);
  if (error) {
    throw fs::filesystem_error("file_size", path, error);
  }
  if (size > maxFileBytes) {
    throw unusable("Settings file exceeds limit", path);
  }

  // An empty file parses to an empty map and is therefore damaged, not a first run.
  const auto values = parseLines(readBounded(path), path);
  DeviceSettings settings;
  const std::string includeAudio = valueOf(values, "includeAudio");
  settings.deviceId = valueOf(values, "deviceId");
  if (valueOf(values, "schema") != "1" || !isValidDeviceId(settings.deviceId) ||
      (includeAudio != "0" && includeAudio != "1")) {
    throw unusable(damaged, path);
  }
  settings.includeAudio = includeAudio == "1";
  return settings;
}

void saveSettings(const fs::path& path, const DeviceSettings& settings,
                  const SettingsStorage& storage) {
  if (!isValidDeviceId(settings.deviceId)) {
    throw SettingsError("Invalid device identity");
  }
  const fs::path parent = path.parent_path();
  if (!parent.empty()) {
    std::error_code error;
    fs::create_directories(parent, error);
    if (error) {
      throw fs::filesystem_error("create_directories", parent, error);
    }
  }
  const std::string text = "schema=1\ndeviceId=" + settings.deviceId +
                           "\nincludeAudio=" + (settings.includeAudio ? "1" : "0") + "\n";
  const base::PrivateFileResult result = base::writePrivateFile(path, text, storage.syncDirectory);
  switch (result.outcome) {
    case base::PrivateFileOutcome::Committed:
      return;
    case base::PrivateFileOutcome::CommittedDirectoryNotSynced:
      if (storage.warn) {
        storage.warn("Settings saved, but their folder could not be synced to disk (errno " +
                     std::to_string(result.error) + ")");
      }
      return;
    case base::PrivateFileOutcome::WriteFailed:
      throw SettingsError("Settings write failed");
    case base::PrivateFileOutcome::RenameFailed:
      throw SettingsError("Settings atomic replacement failed");
  }
  // Reached only for an outcome value outside the four cases.
  throw SettingsError("Settings atomic replacement failed");
}

}  // namespace lumaro::remote
