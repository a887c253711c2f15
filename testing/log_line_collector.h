#pragma once

// Keeps every line a BufferedLogger prints (its records are dropped), so a test
// can assert on the log written from any thread. Header-only: it uses the
// logging library, which lumaro_testing itself does not link.

#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "logging/buffered_logger.h"

namespace lumaro::remote::testing {

class LogLineCollector {
 public:
  LogLineCollector() = default;
  LogLineCollector(const LogLineCollector&) = delete;
  LogLineCollector& operator=(const LogLineCollector&) = delete;

  std::vector<std::string> linesContaining(const std::string& text) {
    std::lock_guard lock(mutex_);
    std::vector<std::string> found;
    for (const std::string& line : lines_) {
      if (line.find(text) != std::string::npos) found.push_back(line);
    }
    return found;
  }

 private:
  std::mutex mutex_;
  std::vector<std::string> lines_;

 public:
  // Writes into this collector, which must outlive every copy of it.
  const std::shared_ptr<BufferedLogger> logger =
      std::make_shared<BufferedLogger>([](std::span<const LogRecord>) { return true; },
                                       [this](std::string_view line) {
                                         std::lock_guard lock(mutex_);
                                         lines_.emplace_back(line);
                                       });
};

}  // namespace lumaro::remote::testing
