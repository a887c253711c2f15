#pragma once

#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/unique_fd.h"

namespace lumaro::remote::testing {

// A child program for tests (openssl s_server/s_client, socat, ...), started with
// fork/exec. Its stdin is a pipe from us; its stdout and stderr go into one pipe that
// waitForOutput reads. The destructor kills it (SIGKILL, by its pid only) and reaps it,
// so a failing test never leaves it behind.
class ChildProcess {
 public:
  // argv[0] is looked up in PATH. Throws std::runtime_error when it cannot be started.
  explicit ChildProcess(std::vector<std::string> argv);
  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  pid_t pid() const { return pid_; }

  // Reads output until it contains text or the time-out passes; true when found.
  bool waitForOutput(std::string_view text, std::chrono::milliseconds timeout);
  // Reads output until a complete line that starts with prefix arrived; that line
  // without its newline, or nothing after the time-out.
  std::optional<std::string> waitForLine(std::string_view prefix,
                                         std::chrono::milliseconds timeout);
  // Everything read so far (waitForOutput and waitExit read).
  const std::string& output() const { return output_; }

  // Writes to the child's stdin; false when the pipe is gone.
  bool writeInput(std::string_view text);
  void closeInput();

  // Waits up to timeout for the child to end (reading its output meanwhile); its wait
  // status, or nothing while it still runs.
  std::optional<int> waitExit(std::chrono::milliseconds timeout);

  // SIGKILL and reap; idempotent.
  void kill();

 private:
  // Reads what is available within the time left; false on end of output.
  bool readSome(std::chrono::milliseconds timeout);

  pid_t pid_ = -1;
  base::UniqueFd input_;
  base::UniqueFd outputPipe_;
  std::string output_;
  std::optional<int> status_;
};

}  // namespace lumaro::remote::testing
