#pragma once

#include <cstdint>
#include <filesystem>
#include <span>

#include "logging/log_types.h"

namespace lumaro::remote {

// The logger's file sink: appends each record's line to
// "LumaroRemoteWin-<day>[-i].log" in one directory, keeps each file at most
// 10 MiB, and before every batch deletes files older than five days and the
// oldest ones beyond the total cap. Symbolic links (the directory itself or a day
// file) are never followed: such a batch fails. Runs on the logger's worker only.
class DailyFileSink {
 public:
  static constexpr std::uintmax_t maxFileBytes = 10'485'760;
  static constexpr std::uintmax_t maxTotalBytes = 104'792'064;
  static constexpr int maxSuffix = 100;
  static constexpr int retentionDays = 5;

  explicit DailyFileSink(std::filesystem::path directory);

  // True when every record was written. File-system errors of a query are thrown
  // (std::filesystem::filesystem_error); the logger counts them as a failed batch.
  bool write(std::span<const LogRecord> batch) const;

 private:
  void enforceRetention() const;

  std::filesystem::path directory_;
};

}  // namespace lumaro::remote
