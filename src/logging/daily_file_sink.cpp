/*
 * Writes logger batches to per-day files in one directory: each call refuses a linked directory,
 * creates the directory, opens an appender on it, prunes old or excess log files, then appends
 * each record's line. A record's day picks the base name and a suffix from 0 to maxSuffix picks
 * the file, so a day spills into -1, -2 and so on as files fill. Any link, an exhausted suffix
 * range or a failed append ends the batch with false; file-system query errors are thrown.
 */
#include "logging/daily_file_sink.h"

#include <algorithm>
#include <chrono>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "logging/log_file_appender.h"

namespace lumaro::remote {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view filePrefix = "LumaroRemoteWin-";

// The prefix match is case-sensitive and the extension must be exactly ".log", so
// "LumaroRemoteWin-.log" matches while ".log.gz" and ".txt" names do not.
bool isLogFileName(const fs::path& path) {
  const std::string name = path.filename().string();
  return name.size() >= filePrefix.size() && name.compare(0, filePrefix.size(), filePrefix) == 0 &&
         path.extension() == ".log";
}

// Suffix 0 adds nothing: day "2025-03-07" gives "LumaroRemoteWin-2025-03-07.log" for 0 and
// "LumaroRemoteWin-2025-03-07-2.log" for 2.
std::string dayFileName(const std::string& day, int suffix) {
  std::string name(filePrefix);
  name += day;
  if (suffix > 0) {
    name += '-';
    name += std::to_string(suffix);
  }
  name += ".log";
  return name;
}

// A day comes from our own formatting, but the sink is a public callable: a day
// that could name a path outside the directory is refused.
bool isSafeDay(const std::string& day) {
  return day.find('/') == std::string::npos && day.find('\0') == std::string::npos;
}

struct KeptFile {
  fs::path path;
  fs::file_time_type lastWrite;
  std::uintmax_t size;
};

}  // namespace

DailyFileSink::DailyFileSink(fs::path directory) : directory_(std::move(directory)) {}

bool DailyFileSink::write(std::span<const LogRecord> batch) const {
  // Checked before creating, so a link is neither followed by the creation nor by
  // the retention scan; the appender re-checks when it opens the directory.
  if (fs::is_symlink(fs::symlink_status(directory_))) {
    return false;
  }
  std::error_code error;
  fs::create_directories(directory_, error);
  if (error) {
    throw fs::filesystem_error("create_directories", directory_, error);
  }
  // Checked again after creation, so a link put in the directory's place between the first check
  // and the creation is refused too.
  if (fs::is_symlink(fs::symlink_status(directory_))) {
    return false;
  }
  const platform::LogFileAppender appender(directory_);
  if (!appender.isOpen()) {
    return false;
  }

  // Runs once per batch before any append, so it never removes a file this batch has written to.
  enforceRetention();

  for (const LogRecord& record : batch) {
    if (!isSafeDay(record.day)) {
      return false;
    }
    std::string chosen;
    // Each record searches from suffix 0, so a small line can still fill an earlier file after a
    // larger one spilled to a later suffix.
    for (int suffix = 0; suffix <= maxSuffix && chosen.empty(); ++suffix) {
      std::string name = dayFileName(record.day, suffix);
      const fs::path path = directory_ / name;
      const fs::file_status status = fs::symlink_status(path);
      if (fs::is_symlink(status)) {
        return false;
      }
      // A missing file is taken at once; an existing one only if its size plus the line stays
      // within maxFileBytes. file_size throws when a directory holds the name.
      if (!fs::exists(status) || fs::file_size(path) + record.line.size() <= maxFileBytes) {
        chosen = std::move(name);
      }
    }
    // With all maxSuffix + 1 names full the batch fails; lines already appended from this batch
    // stay in their files.
    if (chosen.empty() || !appender.append(chosen, record.line)) {
      return false;
    }
  }
  return true;
}

void DailyFileSink::enforceRetention() const {
  // With retentionDays at 5, files last written more than 120 hours ago are removed.
  const auto oldest = fs::file_time_type::clock::now() - std::chrono::hours(24 * retentionDays);
  std::vector<KeptFile> kept;
  std::uintmax_t total = 0;
  for (const fs::directory_entry& entry : fs::directory_iterator(directory_)) {
    const fs::file_status status = entry.symlink_status();
    // Links, directories and other non-regular entries are skipped even when their names match, so
    // retention neither removes nor follows them.
    if (fs::is_symlink(status) || !fs::is_regular_file(status) || !isLogFileName(entry.path())) {
      continue;
    }
    const fs::file_time_type lastWrite = entry.last_write_time();
    if (lastWrite < oldest) {
      fs::remove(entry.path());
      continue;
    }
    const std::uintmax_t size = entry.file_size();
    total += size;
    kept.push_back({entry.path(), lastWrite, size});
  }
  std::sort(kept.begin(), kept.end(),
            [](const KeptFile& a, const KeptFile& b) { return a.lastWrite < b.lastWrite; });
  // Oldest first until within the cap: sizes 40M, 40M, 40M, 30M total 150M; removing the first
  // leaves 110M, still above maxTotalBytes, removing the second leaves 70M and stops.
  for (const KeptFile& file : kept) {
    if (total <= maxTotalBytes) {
      break;
    }
    fs::remove(file.path);
    total -= file.size;
  }
}

}  // namespace lumaro::remote
