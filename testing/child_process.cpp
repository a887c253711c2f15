/*
 * Starts a test child with fork and execv, its stdin on one pipe and its stdout and stderr merged
 * on another, and gathers everything the child writes into output_. readSome is the one reader:
 * waitForOutput, waitForLine and waitExit each call it with their remaining time, and once it sees
 * end of output it closes the pipe so later reads return false at once. The wait status is
 * recorded once, by waitExit or by kill, and kill only signals a child not yet reaped.
 */
#include "testing/child_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <thread>

namespace lumaro::remote::testing {
namespace {

// A name with a slash is used as given; otherwise each PATH entry is tried in order, with
// "/usr/bin:/bin" when PATH is unset. An empty entry yields "/name": PATH "/a::/b" tries "/a/x",
// "/x", then "/b/x".
std::string findInPath(const std::string& name) {
  if (name.find('/') != std::string::npos) {
    return name;
  }
  const char* path = std::getenv("PATH");
  std::string_view rest = path != nullptr ? path : "/usr/bin:/bin";
  while (!rest.empty()) {
    const std::size_t colon = rest.find(':');
    const std::string directory(rest.substr(0, colon));
    // When no colon is left this is the last directory and the loop ends after it.
    rest = colon == std::string_view::npos ? std::string_view() : rest.substr(colon + 1);
    const std::string candidate = directory + "/" + name;
    if (::access(candidate.c_str(), X_OK) == 0) {
      return candidate;
    }
  }
  throw std::runtime_error("program not found: " + name);
}

}  // namespace

ChildProcess::ChildProcess(std::vector<std::string> argv) {
  if (argv.empty()) {
    throw std::runtime_error("empty command line");
  }
  // Everything the child needs is prepared before fork: after it only async-signal-safe
  // calls are made.
  const std::string program = findInPath(argv[0]);
  // The pointers refer into argv's strings, which stay alive until execv in the child.
  std::vector<char*> arguments;
  for (std::string& argument : argv) {
    arguments.push_back(argument.data());
  }
  arguments.push_back(nullptr);
  int raw[2];
  // O_CLOEXEC keeps the pipe ends out of any exec'd program; dup2 in the child clears the flag on
  // the copies at 0, 1 and 2.
  if (::pipe2(raw, O_CLOEXEC) != 0) {
    throw std::runtime_error("pipe failed");
  }
  // The child's ends are locals, so once the constructor returns only the child holds them and
  // readSome can see end of output when it exits.
  base::UniqueFd childInput(raw[0]);
  input_.reset(raw[1]);
  if (::pipe2(raw, O_CLOEXEC) != 0) {
    throw std::runtime_error("pipe failed");
  }
  outputPipe_.reset(raw[0]);
  base::UniqueFd childOutput(raw[1]);
  const pid_t pid = ::fork();
  // Status 127 marks a failed execv in the wait status.
  if (pid == 0) {
    ::dup2(childInput.get(), STDIN_FILENO);
    ::dup2(childOutput.get(), STDOUT_FILENO);
    ::dup2(childOutput.get(), STDERR_FILENO);
    ::execv(program.c_str(), arguments.data());
    ::_exit(127);
  }
  // pid_ stays -1 here, so kill and waitExit do nothing.
  if (pid < 0) {
    throw std::runtime_error("fork failed");
  }
  pid_ = pid;
}

ChildProcess::~ChildProcess() { kill(); }

// A poll time-out or error counts as still open (true); a read of zero or a non-EINTR error closes
// the pipe and returns false. At most 4096 bytes are taken per call.
bool ChildProcess::readSome(std::chrono::milliseconds timeout) {
  if (!outputPipe_.valid()) {
    return false;
  }
  pollfd entry{outputPipe_.get(), POLLIN, 0};
  const int ready = ::poll(&entry, 1, static_cast<int>(timeout.count()));
  if (ready <= 0) {
    return true;
  }
  char buffer[4096];
  const ssize_t n = ::read(outputPipe_.get(), buffer, sizeof buffer);
  if (n > 0) {
    output_.append(buffer, static_cast<std::size_t>(n));
    return true;
  }
  if (n < 0 && errno == EINTR) {
    return true;
  }
  outputPipe_.reset();
  return false;
}

// The whole of output_ is searched, so text read before this call counts too.
bool ChildProcess::waitForOutput(std::string_view text, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (output_.find(text) == std::string::npos) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0 || !readSome(left)) {
      return output_.find(text) != std::string::npos;
    }
  }
  return true;
}

// A match counts only at the start of a line whose newline has arrived, and the oldest such line
// wins: for "xport 1\nport 2\n" and prefix "port " the match at 1 is skipped and "port 2"
// returned.
std::optional<std::string> ChildProcess::waitForLine(std::string_view prefix,
                                                     std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    for (std::size_t at = output_.find(prefix); at != std::string::npos;
         at = output_.find(prefix, at + 1)) {
      const std::size_t end = output_.find('\n', at);
      if ((at == 0 || output_[at - 1] == '\n') && end != std::string::npos) {
        return output_.substr(at, end - at);
      }
    }
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    // End of output without a matching line gives nothing even before the deadline.
    if (left.count() <= 0 || !readSome(left)) {
      return std::nullopt;
    }
  }
}

// Partial writes are continued and EINTR retried; any other failure returns false.
bool ChildProcess::writeInput(std::string_view text) {
  while (input_.valid() && !text.empty()) {
    const ssize_t n = ::write(input_.get(), text.data(), text.size());
    if (n < 0 && errno == EINTR) {
      continue;
    }
    if (n <= 0) {
      return false;
    }
    text.remove_prefix(static_cast<std::size_t>(n));
  }
  return input_.valid();
}

void ChildProcess::closeInput() { input_.reset(); }

// The status is cached, so later calls return it without waiting.
std::optional<int> ChildProcess::waitExit(std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!status_ && pid_ > 0) {
    int status = 0;
    if (::waitpid(pid_, &status, WNOHANG) == pid_) {
      status_ = status;
      break;
    }
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      break;
    }
    // Output keeps flowing so the child never blocks on a full pipe; once it is closed,
    // wait in short steps for the exit.
    if (!readSome(std::min(left, std::chrono::milliseconds(20)))) {
      // After end of output readSome returns at once; this sleep keeps the loop from spinning.
      std::this_thread::sleep_for(std::min(left, std::chrono::milliseconds(5)));
    }
  }
  return status_;
}

void ChildProcess::kill() {
  if (pid_ > 0 && !status_) {
    ::kill(pid_, SIGKILL);
    int status = 0;
    // SIGKILL cannot be caught, so a blocking wait retried on EINTR always reaps the child.
    while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
    status_ = status;
  }
}

}  // namespace lumaro::remote::testing
