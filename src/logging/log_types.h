#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>

namespace lumaro::remote {

// One bit each; any other value (0, a combination, a higher bit) is rejected by log().
enum class LogCategory : std::uint32_t {
  Network = 1,
  Hid = 2,
  ImageStream = 4,
  Clipboard = 8,
  FileTransfer = 16,
  Update = 32,
  Logging = 64,
  UI = 128,
  Session = 256,
  Settings = 512,
  Audio = 1024,
};

// One bit each; only the low 8 bits of a value are looked at.
enum class LogLevel : std::uint32_t {
  Info = 1,
  Warning = 2,
  Error = 4,
};

// A record passes when its category bit is in categoryMask and its level bit in levelMask.
struct LogFilter {
  std::uint64_t categoryMask = 0x7FF;
  std::uint8_t levelMask = 7;
};

// One queued record: the local day ("%Y-%m-%d") selects the file, line is the
// complete formatted line including its final line feed.
struct LogRecord {
  std::string day;
  std::string line;
};

// Writes a batch in queue order; true when every record was written. Runs only
// on the logger's worker thread.
using LogSink = std::function<bool(std::span<const LogRecord>)>;

// Sees each line that passes the observer filter, on the thread that called log().
using LogObserver = std::function<void(std::string_view line)>;

}  // namespace lumaro::remote
