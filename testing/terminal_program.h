#pragma once

// For the program's tests: one run of a program on a pseudo-terminal of its own, as a
// user at a terminal runs it. Its output is read from the terminal, typed text goes in
// through it (Ctrl-C as "\x03" reaches it as SIGINT, as it does from a keyboard), and
// the destructor kills what is left of its process group (its own session) and reaps it.

#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "base/unique_fd.h"

namespace lumaro::remote::testing {

class TerminalProgram {
 public:
  explicit TerminalProgram(const std::vector<std::string>& argv) {
    std::vector<char*> args;
    for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
    args.push_back(nullptr);
    winsize size{};
    size.ws_row = 40;
    size.ws_col = 200;
    int master = -1;
    pid_ = ::forkpty(&master, nullptr, nullptr, &size);
    if (pid_ < 0) throw std::runtime_error("forkpty failed");
    master_ = base::UniqueFd(master);
    if (pid_ == 0) {
      ::execvp(args[0], args.data());
      ::_exit(127);
    }
  }
  ~TerminalProgram() {
    if (!status_) {
      ::kill(-pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  TerminalProgram(const TerminalProgram&) = delete;
  TerminalProgram& operator=(const TerminalProgram&) = delete;

  pid_t pid() const { return pid_; }
  const std::string& output() const { return output_; }

  // Reads until text appears at or after offset `from`; its position, or nothing after
  // the time-out or the end of the output.
  std::optional<std::size_t> waitFor(const std::string& text, std::chrono::milliseconds limit,
                                     std::size_t from = 0) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
      const auto found = output_.find(text, from);
      if (found != std::string::npos) return found;
      if (std::chrono::steady_clock::now() >= deadline || readSome(deadline) < 0) {
        return std::nullopt;
      }
    }
  }

  void type(const std::string& text) {
    if (::write(master_.get(), text.data(), text.size()) != static_cast<ssize_t>(text.size())) {
      throw std::runtime_error("cannot type into the terminal");
    }
  }

  // Waits for the program to end, reading its output meanwhile; its wait status.
  std::optional<int> waitExit(std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!status_) {
      int status = 0;
      if (::waitpid(pid_, &status, WNOHANG) == pid_) {
        status_ = status;
        while (readSome(std::chrono::steady_clock::now()) > 0) {
        }
        break;
      }
      if (std::chrono::steady_clock::now() >= deadline) break;
      if (readSome(std::chrono::steady_clock::now() + std::chrono::milliseconds(20)) < 0) {
        ::usleep(20000);
      }
    }
    return status_;
  }

 private:
  // Reads what arrives before the deadline: 1 when something came, 0 when nothing did,
  // -1 at the end of the output.
  int readSome(std::chrono::steady_clock::time_point deadline) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    pollfd entry{master_.get(), POLLIN, 0};
    const int ready = ::poll(&entry, 1, static_cast<int>(std::max<long long>(0, left.count())));
    if (ready == 0 || (ready < 0 && errno == EINTR)) return 0;
    if (ready < 0) return -1;
    char chunk[4096];
    const ssize_t got = ::read(master_.get(), chunk, sizeof chunk);
    if (got <= 0) return -1;  // EIO: every holder of the terminal has gone
    output_.append(chunk, static_cast<std::size_t>(got));
    return 1;
  }

  pid_t pid_ = -1;
  base::UniqueFd master_;
  std::string output_;
  std::optional<int> status_;
};

}  // namespace lumaro::remote::testing
